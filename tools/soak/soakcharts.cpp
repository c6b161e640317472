/*
 * Reads samples.csv from a run's output directory into rows of numbers and draws three line charts
 * from named columns. Each chart is rendered through a QGraphicsScene into a white 1000×500 PNG.
 * drawSoakCharts splits the header and the rows, then calls drawChart once per picture. drawChart
 * looks each column up by its header name and plots it against the first cell of each row, in
 * minutes. A missing column fails that picture; without Qt Charts the entry point only reports
 * this and returns false.
 */
#include "soakcharts.h"

#include <QFile>
#include <QList>
#include <QStringList>

#include <cstdio>

#ifdef TARN_HAVE_QT_CHARTS
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

namespace {

// Selects a CSV column by its header name, gives its line a legend label, and multiplies every
// value by scale, e.g. 1/1024 to turn kB into MiB.
struct Column
{
    QString name;
    QString label;
    double scale = 1;
};

bool drawChart(const QString& path, const QString& title, const QString& yTitle,
    const QList<QList<double>>& rows, const QStringList& header, const QList<Column>& columns)
{
    QChart chart;
    chart.setTitle(title);
    chart.setAnimationOptions(QChart::NoAnimation);
    auto* xAxis = new QValueAxis;
    xAxis->setTitleText(QStringLiteral("minutes"));
    xAxis->setLabelFormat(QStringLiteral("%.0f"));
    auto* yAxis = new QValueAxis;
    yAxis->setTitleText(yTitle);
    chart.addAxis(xAxis, Qt::AlignBottom);
    chart.addAxis(yAxis, Qt::AlignLeft);
    double yMax = 0;
    double xMax = 0;
    for (const Column& column : columns) {
        const int index = int(header.indexOf(column.name));
        // A missing column fails the whole picture, so a samples.csv without it gives no image for
        // that chart.
        if (index < 0)
            return false;
        auto* series = new QLineSeries;
        series->setName(column.label);
        for (const QList<double>& row : rows) {
            // Negative values, and cells past the end of a short row, are skipped. An empty cell
            // was already parsed as 0, so it plots as 0.
            const double y = row.value(index, -1);
            if (y < 0)
                continue; // no measurement in that interval
            // The first cell is the sample time in seconds: 90 becomes 1.5 on the minutes axis.
            series->append(row.first() / 60.0, y * column.scale);
            yMax = qMax(yMax, y * column.scale);
            xMax = qMax(xMax, row.first() / 60.0);
        }
        chart.addSeries(series);
        series->attachAxis(xAxis);
        series->attachAxis(yAxis);
    }
    // The minimum ranges keep the axes valid when nothing was plotted. The y axis gets 15%
    // headroom, so a peak of 200 MiB tops the axis at 230.
    xAxis->setRange(0, qMax(1.0, xMax));
    yAxis->setRange(0, yMax > 0 ? yMax * 1.15 : 1);

    QGraphicsScene scene;
    // The chart lives on the stack, so it is removed from the scene again before returning;
    // otherwise the scene's destructor would delete it.
    scene.addItem(&chart);
    chart.resize(1000, 500);
    QImage image(1000, 500, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(0, 0, 1000, 500), QRectF(0, 0, 1000, 500));
    painter.end();
    scene.removeItem(&chart);
    return image.save(path);
}

} // namespace

bool drawSoakCharts(const QString& outDir)
{
    QFile csv(outDir + QStringLiteral("/samples.csv"));
    if (!csv.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines
        = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 2)
        return false;
    const QStringList header = lines.first().split(QLatin1Char(','));
    QList<QList<double>> rows;
    // Rows start after the header line. A cell that is not a number becomes 0.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QList<double> row;
        for (const QString& cell : lines.at(i).split(QLatin1Char(',')))
            row.append(cell.toDouble());
        rows.append(row);
    }
    bool ok = drawChart(outDir + QStringLiteral("/memory.png"),
        QStringLiteral("Agent resident memory"), QStringLiteral("MiB"), rows, header,
        { { QStringLiteral("rss_kb"), QStringLiteral("RSS"), 1.0 / 1024.0 } });
    // drawChart comes before && ok, so each chart is still drawn after an earlier one failed. The
    // result is false if any of them failed.
    ok = drawChart(outDir + QStringLiteral("/threads_fds.png"),
             QStringLiteral("Agent threads and open descriptors"), QStringLiteral("count"), rows,
             header,
             { { QStringLiteral("threads"), QStringLiteral("threads"), 1 },
                 { QStringLiteral("fds"), QStringLiteral("open descriptors"), 1 } })
        && ok;
    ok = drawChart(outDir + QStringLiteral("/latency.png"),
             QStringLiteral("Server-observed latency of brightness/apply"), QStringLiteral("ms"),
             rows, header,
             { { QStringLiteral("write_p50_ms"), QStringLiteral("register write p50"), 1 },
                 { QStringLiteral("write_p99_ms"), QStringLiteral("register write p99"), 1 },
                 { QStringLiteral("deviceinfo_p50_ms"), QStringLiteral("deviceinfo p50"), 1 },
                 { QStringLiteral("deviceinfo_p99_ms"), QStringLiteral("deviceinfo p99"), 1 } })
        && ok;
    return ok;
}

#else

bool drawSoakCharts(const QString&)
{
    std::fprintf(stderr, "tarn-soak: built without Qt Charts; no charts drawn\n");
    return false;
}

#endif
