#pragma once

#include <QString>

// Points HOME, XDG_CONFIG_HOME and TMPDIR at a fresh private directory before the application
// object exists, so settings, the storage directory and the lock file of one test never meet
// another's (or the user's). Returns that directory.
QString isolateTestEnvironment();

// The directory of the demo certificates (ca.pem, server.pem/.key, untrusted.pem/.key).
QString demoCertificateDir();

// A QTest main whose test runs in an isolated environment, with QCoreApplication.
#define TARN_ISOLATED_TEST_MAIN(TestObject)                                                        \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        isolateTestEnvironment();                                                                  \
        QCoreApplication app(argc, argv);                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
