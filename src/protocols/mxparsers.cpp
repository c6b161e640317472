/*
 * Turns device reply bodies into a layout of screens, canvases and cabinets, and builds request
 * bodies from that layout. successData() unwraps a reply. screens() rebuilds the layout and
 * carries the detail fields of already-known cabinets over by id. applyCabinetDetails() and
 * applyMonitoring() then merge other replies into the layout through editCabinets(). cabinetIds()
 * reads the layout back to address cabinets in brightness and test-mode bodies. Cabinets are
 * matched everywhere by idKey(), so an id must keep the same JSON kind, number or text, across
 * replies.
 */
#include "protocols/mxparsers.h"

#include "protocols/vxdecoders.h"

#include <QHash>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>
#include <functional>
#include <limits>

namespace MxParsers {
namespace {
// A reply counts as successful only when "message" equals this text exactly, including case.
const QString Success = QStringLiteral("Success");
// These are the filter values cabinetIds() treats as "no filter": any port from 255 up, or a card
// of exactly 65535.
constexpr int AllPorts = 255;
constexpr int AllCards = 65535;

// What the other requests add to a cabinet of the screen layout.
const QStringList DetailKeys = { QStringLiteral("port"), QStringLiteral("index"),
    QStringLiteral("name"), QStringLiteral("brightness"), QStringLiteral("firmware"),
    QStringLiteral("backup_mode"), QStringLiteral("backup_status"), QStringLiteral("temp_value"),
    QStringLiteral("voltage_value") };

int toInt(const QJsonValue& value)
{
    // Text is trimmed, then read as hex after a 0x or 0X prefix and as decimal otherwise. " 0x6107
    // " gives 24839, while "12ab", empty text, or hex too large for an int gives 0.
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const int number = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? text.mid(2).toInt(&ok, 16)
            : text.toInt(&ok);
        return ok ? number : 0;
    }
    // Fractions are cut to their whole part; a number no int can hold is no model code at all.
    const double number = value.toDouble();
    // Both bounds lie one step outside the int range and are exact doubles, so the strict tests
    // admit everything that truncates into an int. For example, 2147483647.9 gives 2147483647 and
    // 2147483648.0 gives 0. NaN fails both tests and gives 0.
    constexpr double below = double(std::numeric_limits<int>::min()) - 1.0;
    constexpr double above = double(std::numeric_limits<int>::max()) + 1.0;
    return number > below && number < above ? int(number) : 0;
}

// Cabinets are matched by their ids as the device sends them: numbers by value, texts as text.
QString idKey(const QJsonValue& id)
{
    // For example, 12 and 12.0 both give "12", so a cabinet id sent once as an integer and once as
    // a float still matches; 1.5 gives "1.5".
    if (id.isDouble()) {
        const double number = id.toDouble();
        // Whole numbers a qint64 holds by their digits, anything else by its exact shortest text.
        constexpr double wholeLimit = 9223372036854775808.0; // 2^63
        // The magnitude limit keeps the qint64 conversion defined, because doubles of 2^63 or more
        // would overflow it.
        if (std::trunc(number) == number && std::abs(number) < wholeLimit)
            return QString::number(qint64(number));
        // Seventeen significant digits are enough to tell any two distinct doubles apart, so
        // different fractional ids never share a key.
        return QString::number(number, 'g', 17);
    }
    if (id.isString())
        return QLatin1Char('"') + id.toString();
    // Any other value, such as true, null, an object or an array, is keyed by the compact JSON of
    // a one-element array holding it; true gives "[true]". These keys start with "[", so they
    // cannot collide with number or text keys.
    return QString::fromUtf8(QJsonDocument(QJsonArray { id }).toJson(QJsonDocument::Compact));
}

QJsonValue positionX(const QJsonObject& object)
{
    // A missing "position" reads as an empty object, so the coordinate comes back undefined rather
    // than as 0.
    return object.value(QStringLiteral("position")).toObject().value(QStringLiteral("x"));
}

QJsonValue positionY(const QJsonObject& object)
{
    return object.value(QStringLiteral("position")).toObject().value(QStringLiteral("y"));
}

// Calls `edit` on every cabinet of the layout and writes the results back; each canvas's
// cabinets are ordered by port and index afterwards when `sort` is set.
QJsonArray editCabinets(
    QJsonArray screens, const std::function<void(QJsonObject&)>& edit, bool sort)
{
    // QJsonArray and QJsonObject hold values, not references. Each level is therefore copied out,
    // changed and written back with replace() or insert(), innermost first. If any write-back were
    // skipped, the edit would be lost.
    for (qsizetype s = 0; s < screens.size(); ++s) {
        QJsonObject screen = screens.at(s).toObject();
        QJsonArray canvases = screen.value(QStringLiteral("canvases")).toArray();
        for (qsizetype c = 0; c < canvases.size(); ++c) {
            QJsonObject canvas = canvases.at(c).toObject();
            QJsonArray cabinets = canvas.value(QStringLiteral("cabinets")).toArray();
            for (qsizetype k = 0; k < cabinets.size(); ++k) {
                QJsonObject cabinet = cabinets.at(k).toObject();
                edit(cabinet);
                cabinets.replace(k, cabinet);
            }
            // Sorting runs once per canvas, after all of its cabinets have been edited, so the
            // order reflects the values the edit just set.
            canvas.insert(
                QStringLiteral("cabinets"), sort ? VxDecoders::sortCabinets(cabinets) : cabinets);
            canvases.replace(c, canvas);
        }
        screen.insert(QStringLiteral("canvases"), canvases);
        screens.replace(s, screen);
    }
    return screens;
}

void forEachCabinet(const QJsonArray& screens, const std::function<void(const QJsonObject&)>& visit)
{
    // This walk is read-only. A screen without "canvases" or a canvas without "cabinets" yields an
    // empty array and contributes nothing.
    for (const QJsonValue& screen : screens) {
        for (const QJsonValue& canvas :
            screen.toObject().value(QStringLiteral("canvases")).toArray()) {
            for (const QJsonValue& cabinet :
                canvas.toObject().value(QStringLiteral("cabinets")).toArray())
                visit(cabinet.toObject());
        }
    }
}

QJsonObject cabinet(const QJsonObject& reply)
{
    // Renames reply fields into layout fields: cabinetID becomes id and connectID becomes connect,
    // while position and size are flattened into x, y, width and height.
    const QJsonObject size = reply.value(QStringLiteral("size")).toObject();
    return QJsonObject { { QStringLiteral("id"), reply.value(QStringLiteral("cabinetID")) },
        { QStringLiteral("x"), positionX(reply) }, { QStringLiteral("y"), positionY(reply) },
        { QStringLiteral("width"), size.value(QStringLiteral("width")) },
        { QStringLiteral("height"), size.value(QStringLiteral("height")) },
        { QStringLiteral("connect"), reply.value(QStringLiteral("connectID")) } };
}

QJsonObject canvas(const QJsonObject& reply, const QHash<QString, QJsonObject>& previous)
{
    // The canvas keeps both sizes: width and height come from rectSize, and s_width and s_height
    // from size.
    const QJsonObject rect = reply.value(QStringLiteral("rectSize")).toObject();
    const QJsonObject size = reply.value(QStringLiteral("size")).toObject();
    QJsonArray cabinets;
    for (const QJsonValue& value : reply.value(QStringLiteral("cabinets")).toArray()) {
        QJsonObject item = cabinet(value.toObject());
        // A cabinet missing from the previous layout gets an empty object and no details. A known
        // cabinet keeps the DetailKeys it had, so re-reading the layout does not wipe out data
        // merged from other requests.
        const QJsonObject known = previous.value(idKey(item.value(QStringLiteral("id"))));
        for (const QString& key : DetailKeys) {
            if (known.contains(key))
                item.insert(key, known.value(key));
        }
        cabinets.append(item);
    }
    return QJsonObject { { QStringLiteral("id"), reply.value(QStringLiteral("canvasID")) },
        { QStringLiteral("x"), positionX(reply) }, { QStringLiteral("y"), positionY(reply) },
        { QStringLiteral("width"), rect.value(QStringLiteral("width")) },
        { QStringLiteral("height"), rect.value(QStringLiteral("height")) },
        { QStringLiteral("s_width"), size.value(QStringLiteral("width")) },
        { QStringLiteral("s_height"), size.value(QStringLiteral("height")) },
        { QStringLiteral("cabinets"), VxDecoders::sortCabinets(cabinets) } };
}

} // namespace

std::optional<QJsonValue> successData(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Bad JSON, a non-object document or any other message gives nullopt. On success, an absent
    // "data" comes back as an undefined value inside the optional, not as nullopt.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("message")).toString() != Success)
        return std::nullopt;
    return object.value(QStringLiteral("data"));
}

double truncate2(double value)
{
    // Truncates toward zero instead of rounding: 59.999 gives 59.99 and -1.237 gives -1.23.
    // Infinities and NaN become 0.
    if (!std::isfinite(value))
        return 0;
    return std::trunc(value * 100) / 100;
}

QJsonObject identity(const QJsonObject& data)
{
    QJsonObject fields;
    // Only members that are present and not null are copied. A present value that is not text
    // comes through toString() as an empty string.
    const auto copy = [&](const char* from, const char* to) {
        const QJsonValue value = data.value(QLatin1String(from));
        if (!value.isUndefined() && !value.isNull())
            fields.insert(QLatin1String(to), value.toString());
    };
    copy("customName", "customName");
    copy("hwVersion", "firmware");
    copy("mac", "mac");
    copy("name", "name");
    // The serial is handled separately so that an empty one is dropped, just like a missing one.
    const QString serial = data.value(QStringLiteral("sn")).toString();
    if (!serial.isEmpty())
        fields.insert(QStringLiteral("serial"), serial);
    // toInt() accepts the model as a number or as text, so 24839 and "0x6107" both give devtype
    // 24839.
    if (data.contains(QStringLiteral("modelID")))
        fields.insert(QStringLiteral("devtype"), toInt(data.value(QStringLiteral("modelID"))));
    return fields;
}

QJsonArray screens(const QJsonObject& data, const QJsonArray& previous)
{
    QHash<QString, QJsonObject> known;
    // With duplicate ids the later cabinet wins, because QHash::insert replaces the earlier entry.
    forEachCabinet(previous, [&](const QJsonObject& item) {
        known.insert(idKey(item.value(QStringLiteral("id"))), item);
    });
    QJsonArray result;
    // Screens and canvases keep their reply order; only the cabinets inside each canvas are
    // sorted, and that happens in canvas().
    for (const QJsonValue& value : data.value(QStringLiteral("screens")).toArray()) {
        const QJsonObject screen = value.toObject();
        QJsonArray canvases;
        for (const QJsonValue& item : screen.value(QStringLiteral("canvases")).toArray())
            canvases.append(canvas(item.toObject(), known));
        result.append(QJsonObject {
            { QStringLiteral("screenID"), screen.value(QStringLiteral("screenID")) },
            { QStringLiteral("name"), screen.value(QStringLiteral("screenName")) },
            { QStringLiteral("x"), positionX(screen) }, { QStringLiteral("y"), positionY(screen) },
            { QStringLiteral("canvases"), canvases } });
    }
    return result;
}

QJsonArray applyCabinetDetails(QJsonArray layout, const QJsonArray& data)
{
    QHash<QString, QJsonObject> details;
    for (const QJsonValue& value : data) {
        const QJsonObject item = value.toObject();
        // Duplicate ids in the details reply follow the same rule: the later entry wins.
        details.insert(idKey(item.value(QStringLiteral("id"))), item);
    }
    return editCabinets(
        layout,
        [&](QJsonObject& item) {
            const auto found = details.constFind(idKey(item.value(QStringLiteral("id"))));
            // Cabinets absent from the details reply keep all their fields untouched.
            if (found == details.constEnd())
                return;
            const QJsonObject& detail = *found;
            item.insert(QStringLiteral("port"), detail.value(QStringLiteral("outputIndex")));
            item.insert(QStringLiteral("index"), detail.value(QStringLiteral("index")));
            item.insert(QStringLiteral("name"), detail.value(QStringLiteral("rvCardName")));
            // A 0-1 ratio shown as a percentage with two decimals.
            const double ratio = detail.value(QStringLiteral("brightness")).toDouble();
            // The value is scaled before truncating, so 0.87659 gives 87.65. A missing brightness
            // reads as 0.
            item.insert(QStringLiteral("brightness"), std::trunc(ratio * 10000) / 100);
            item.insert(QStringLiteral("firmware"),
                detail.value(QStringLiteral("rvCardInfo"))
                    .toObject()
                    .value(QStringLiteral("firmware")));
        },
        true);
}

QJsonArray inputs(const QJsonArray& data)
{
    QJsonArray result;
    for (const QJsonValue& value : data) {
        const QJsonObject input = value.toObject();
        QString name = input.value(QStringLiteral("name")).toString();
        // A missing name becomes "Unknown". A present name that is not text reads as empty and
        // stays empty. "internal-source" in any letter case becomes "Internal".
        if (!input.contains(QStringLiteral("name")))
            name = QStringLiteral("Unknown");
        else if (name.compare(QLatin1String("internal-source"), Qt::CaseInsensitive) == 0)
            name = QStringLiteral("Internal");
        const QJsonObject resolution = input.value(QStringLiteral("actualResolution")).toObject();
        result.append(QJsonObject { { QStringLiteral("name"), name },
            { QStringLiteral("status"), input.value(QStringLiteral("sourceStatus")) },
            { QStringLiteral("width"), resolution.value(QStringLiteral("width")) },
            { QStringLiteral("height"), resolution.value(QStringLiteral("height")) },
            { QStringLiteral("refreshRate"),
                truncate2(input.value(QStringLiteral("actualRefreshRate")).toDouble()) } });
    }
    return result;
}

QJsonArray applyMonitoring(QJsonArray layout, const QJsonObject& data)
{
    QHash<QString, QJsonObject> firstCards;
    for (const QJsonValue& value : data.value(QStringLiteral("cabinets")).toArray()) {
        const QJsonObject item = value.toObject();
        const QJsonArray cards = item.value(QStringLiteral("rvCards")).toArray();
        // Entries without cards are skipped before their id is recorded, so a later entry for the
        // same id can still supply a card.
        if (cards.isEmpty())
            continue;
        const QString key = idKey(item.value(QStringLiteral("cabinetID")));
        // For an id listed more than once, the first entry that has cards wins, unlike the
        // last-wins rule of applyCabinetDetails(). Only that entry's first card is read.
        if (!firstCards.contains(key))
            firstCards.insert(key, cards.first().toObject());
    }
    // No re-sort happens here because monitoring sets neither port nor index, so the order from
    // the last sort stands.
    return editCabinets(
        layout,
        [&](QJsonObject& item) {
            const auto found = firstCards.constFind(idKey(item.value(QStringLiteral("id"))));
            if (found == firstCards.constEnd())
                return;
            const QJsonObject backup = found->value(QStringLiteral("backupStatus")).toObject();
            item.insert(QStringLiteral("backup_mode"), backup.value(QStringLiteral("mode")));
            item.insert(QStringLiteral("backup_status"), backup.value(QStringLiteral("status")));
            item.insert(QStringLiteral("temp_value"),
                found->value(QStringLiteral("temperature"))
                    .toObject()
                    .value(QStringLiteral("value")));
            // Voltage is cut to two decimals, while temperature is passed on as sent.
            item.insert(QStringLiteral("voltage_value"),
                truncate2(found->value(QStringLiteral("voltage"))
                              .toObject()
                              .value(QStringLiteral("value"))
                              .toDouble()));
        },
        false);
}

QJsonArray cabinetIds(const QJsonArray& layout, int port, int card)
{
    QJsonArray ids;
    forEachCabinet(layout, [&](const QJsonObject& item) {
        // Any port of 255 or more disables the port filter, while only exactly 65535 disables the
        // card filter. A cabinet without a whole-number port or index reads as -1, so it never
        // matches a filter on a non-negative port or card.
        if (port < AllPorts && item.value(QStringLiteral("port")).toInt(-1) != port)
            return;
        if (card != AllCards && item.value(QStringLiteral("index")).toInt(-1) != card)
            return;
        ids.append(item.value(QStringLiteral("id")));
    });
    return ids;
}

QJsonObject brightnessBody(const QJsonArray& layout, double percent)
{
    // The body targets every cabinet in the layout.
    const QJsonArray ids = cabinetIds(layout);
    // An empty object tells the caller there is nothing to send.
    if (ids.isEmpty())
        return {};
    // The percentage becomes a 0-1 ratio, so 75 sends 0.75. nit and ratioCol are always sent with
    // these fixed values.
    return QJsonObject { { QStringLiteral("idList"), ids }, { QStringLiteral("nit"), 0 },
        { QStringLiteral("ratio"), percent / 100.0 }, { QStringLiteral("ratioCol"), false } };
}

std::optional<int> testPattern(int mode)
{
    // The index is the caller's mode number and the value is what is sent as testmode. Mode 9
    // sends 3, and mode 2 sends 2.
    static const int table[] = { 0, 1, 2, 5, 6, 7, 8, 9, 10, 3, 4 };
    // Modes outside 0-10 give nullopt, which testModeBody() turns into a body without testmode.
    if (mode < 0 || mode >= int(std::size(table)))
        return std::nullopt;
    return table[mode];
}

QJsonObject testModeBody(const QJsonArray& layout, int port, int card, int mode)
{
    const QJsonArray ids = cabinetIds(layout, port, card);
    if (ids.isEmpty())
        return {};
    QJsonObject body { { QStringLiteral("idList"), ids } };
    // An unknown mode still yields a body carrying the ids, just without "testmode".
    if (const std::optional<int> pattern = testPattern(mode))
        body.insert(QStringLiteral("testmode"), *pattern);
    return body;
}

} // namespace MxParsers
