#pragma once

#include "features/chat/models/mirt_bug_report.h"
#include "features/chat/views/mirt_chat_ui_services.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QFrame>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// Fetches the detail of the report behind a message (the repository's fetchBugReportDetail).
using MirtBugDetailLoader = std::function<QCoro::Task<MirtBugReportDetail>(QString messageId)>;

struct MirtBugReportCardInput {
    MirtBugReportCard card;
    QString messageId;
    QColor textColor;
    bool todoDone = false;
    bool mayOpenBoard = false;
    std::optional<qint64> myUserId;
    qint64 todoVersion = 0;
    bool selectable = false;  // desktop layout: its texts are selected and copied by hand

    // What, when it changes while the detail is open, refreshes it in the background.
    QString syncKey() const;
};

// A bug report in a bubble: its summary at once, its detail fetched on each opening.
class MirtBugReportCardView final : public QFrame {
    Q_OBJECT
public:
    MirtBugReportCardView(MirtBugReportCardInput input, MirtBugDetailLoader loader, MirtUrlOpenerFn openUrl,
                          QWidget* parent = nullptr);

    void setInput(MirtBugReportCardInput input);
    // Pictures of the detail (none: their placeholders show).
    void setImageFactory(std::shared_ptr<MirtImageFactory> images) { _images = std::move(images); }
    // The message's menu, asked for by a secondary click with nothing selected or a long press.
    void setMenuCallback(std::function<void(QWidget* context, QPoint position)> openMenu) {
        _openMenu = std::move(openMenu);
    }
    bool isDeviceInfoShown() const { return _deviceShown; }
    bool isExpanded() const { return _expanded; }
    void toggle();
    // Loads the detail; a background load keeps what is shown until it has something better.
    void load(bool background = false);

    const std::optional<QString>& error() const { return _error; }
    const std::optional<MirtBugReportDetail>& detail() const { return _detail; }

private:
    static QCoro::Task<void> run(QPointer<MirtBugReportCardView> self, MirtBugDetailLoader loader, QString messageId,
                                 quint64 generation, bool background);
    void rebuildSummary();
    void rebuildDetail();
    QLabel* smallLabel(const QString& text, bool muted, const QString& key = {});
    void open(const QUrl& url);
    // The text alone when selectable, else the text with a copy button under key.
    QWidget* withCopy(QLabel* text, const QString& key);
    // Thumbnails in wrapping rows; thumbnail i is keyed prefix + "_" + i.
    QWidget* thumbs(const QList<MirtBugImage>& images, const QString& prefix);
    QWidget* thumb(const QUrl& url, const QString& label, const QString& key);
    void makeSelectable(QLabel* label);
    void requestMenu(QPoint position);
    bool eventFilter(QObject* watched, QEvent* event) override;

    MirtBugReportCardInput _input;
    MirtBugDetailLoader _loader;
    MirtUrlOpenerFn _openUrl;
    std::shared_ptr<MirtImageFactory> _images;
    std::function<void(QWidget*, QPoint)> _openMenu;
    bool _expanded = false;
    bool _deviceShown = false;
    bool _menuPending = false;
    std::optional<QString> _error;
    std::optional<MirtBugReportDetail> _detail;
    std::optional<MirtBugDescriptionParts> _parts;
    quint64 _generation = 0;
    QWidget* _summary = nullptr;
    QWidget* _detailArea = nullptr;
    QVBoxLayout* _layout = nullptr;
};

// "2025/03/07 09:05" in local time; empty for an absent or unreadable time.
QString mirtBugReportTime(const std::optional<QString>& iso);
// The comments heading: "留言（30）・顯示最新 12 則" when only the latest are given.
QString mirtBugCommentsHeading(qint64 total, qsizetype received);
