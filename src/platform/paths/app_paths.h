#pragma once

#include <QtCore/QString>

// The platform directories the app uses.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    virtual QString applicationSupportDir() const = 0;
    virtual QString temporaryDir() const = 0;
    virtual QString downloadsDir() const = 0;
};

// Over QStandardPaths.
class StandardAppPaths final : public AppPaths {
public:
    QString applicationSupportDir() const override;
    QString temporaryDir() const override;
    QString downloadsDir() const override;
};

// Everything below one root (tests).
class FixedAppPaths final : public AppPaths {
public:
    explicit FixedAppPaths(QString root) : _root(std::move(root)) {}
    QString applicationSupportDir() const override { return _root + QStringLiteral("/support"); }
    QString temporaryDir() const override { return _root + QStringLiteral("/tmp"); }
    QString downloadsDir() const override { return _root + QStringLiteral("/downloads"); }

private:
    QString _root;
};
