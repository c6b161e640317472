#pragma once

#include <QString>
#include <QtGlobal>

// Whether the tests run on Windows, which lacks a few facilities some tests are made of (a file
// size limit per process, the agent driven through settings files and SIGTERM).
#ifdef Q_OS_WIN
inline constexpr bool TestsOnWindows = true;
#else
inline constexpr bool TestsOnWindows = false;
#endif

// Points HOME, XDG_CONFIG_HOME and TMPDIR at a fresh private directory before the application
// object exists, so settings, the storage directory and the lock file of one test never meet
// another's (or the user's). Returns that directory.
QString isolateTestEnvironment();

// main's last step in the tests' mains: removes the isolated environment and leaves main with
// result (leaveMain).
int leaveTestMain(int result);

// The directory of the demo certificates (ca.pem, server.pem/.key, untrusted.pem/.key).
QString demoCertificateDir();

// Writes a file below root (creating its directories), failing the calling test on error.
class QTemporaryDir;
void writeTestFile(
    const QTemporaryDir& root, const QString& relativePath, const QByteArray& content);

// A QTest main whose test runs in an isolated environment, with an application object of the
// given class; the application and the test object are gone before main ends (leaveTestMain).
#define TARN_ISOLATED_TEST_MAIN_WITH(Application, TestObject)                                      \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        isolateTestEnvironment();                                                                  \
        int result = 0;                                                                            \
        {                                                                                          \
            Application app(argc, argv);                                                           \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            result = QTest::qExec(&tc, argc, argv);                                                \
        }                                                                                          \
        return leaveTestMain(result);                                                              \
    }

// The same with QCoreApplication.
#define TARN_ISOLATED_TEST_MAIN(TestObject)                                                        \
    TARN_ISOLATED_TEST_MAIN_WITH(QCoreApplication, TestObject)
