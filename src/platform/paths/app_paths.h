#pragma once

#include <QtCore/QString>

// The platform directories the app uses.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    virtual QString applicationSupportDir() const = 0;
    virtual QString temporaryDir() const = 0;
    virtual QString downloadsDir() const = 0;
    // This user's own folder for temporary files (tones, meeting downloads): owned by the user,
    // mode 0700, a real folder. Empty when none can be had.
    virtual QString privateTempDir() const = 0;
};

// Over QStandardPaths; the private folder is "velkin-<uid>" in the temporary directory.
class StandardAppPaths final : public AppPaths {
public:
    QString applicationSupportDir() const override;
    QString temporaryDir() const override;
    QString downloadsDir() const override;
    QString privateTempDir() const override;
};

// Everything below one root (tests).
class FixedAppPaths final : public AppPaths {
public:
    explicit FixedAppPaths(QString root) : _root(std::move(root)) {}
    QString applicationSupportDir() const override { return _root + QStringLiteral("/support"); }
    QString temporaryDir() const override { return _root + QStringLiteral("/tmp"); }
    QString downloadsDir() const override { return _root + QStringLiteral("/downloads"); }
    QString privateTempDir() const override;

private:
    QString _root;
};

// The folder `name` inside `parent`, made private to this user. A folder there that is a link,
// not a folder, someone else's or open to others is not trusted: what this user may remove is
// removed (a link itself, never its target) and the folder made anew; what it may not is left,
// and a fresh folder of a unique name is used instead. Empty when nothing can be made.
QString mirtEnsurePrivateDir(const QString& parent, const QString& name);
