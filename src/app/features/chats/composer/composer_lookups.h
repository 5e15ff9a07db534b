#pragma once

#include "features/chat/logic/chat_mentions.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/views/emoji/mirt_emoji_text.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

class ComposerHost;
class ComposerMenuList;
class ComposerText;
class MirtComposerSender;
class QLabel;
class QWidget;
struct AppThemeData;

// The two menus above the composer's field: the members matching an "@" query, and the project
// items matching a "#" query (searched 200 ms after the last change; a generation drops
// overtaken and late answers). A pick rewrites the query in the text and records it there.
class ComposerLookups final : public QObject {
    Q_OBJECT
public:
    // The menus are made under parent; the frame places them.
    ComposerLookups(ComposerHost& host, ComposerText& text, QWidget* parent);
    ~ComposerLookups() override;

    QWidget* mentionMenu() const { return _mentionMenu; }
    QWidget* zavoMenu() const { return _zavoMenu; }

    // After a text change: takes the "@" query at the caret; whether it changed.
    bool updateMention(const MirtTextValue& value);
    // After a text change (and updateMention): opens, moves or closes the project-item lookup.
    void updateZavo(const MirtTextValue& value);
    // Escape: hides the open project-item menu until its query changes.
    bool escape();
    // Enter: picks the first member or item, or rewrites the query as a reference.
    bool enter();
    // Ends the project-item lookup and its pending search.
    void closeZavo();

    void render();
    void restyle(const AppThemeData& theme);

    static constexpr qint64 kZavoDebounceMs = 200;

private:
    void build(QWidget* parent);
    void renderMentionMenu();
    void renderZavoMenu();

    QList<MirtMentionCandidate> candidates() const;
    void pickMention(const MirtMentionCandidate& candidate);

    void searchZavo();
    MirtZavoRefType zavoEffectiveType() const;
    bool zavoMenuShown() const;
    bool zavoCanRewrite() const;
    void setZavoTab(MirtZavoRefType type);
    void pickZavo(const MirtZavoCard& card);
    void rewriteZavo();
    void applyZavo(const MirtZavoQuery& query, MirtZavoRefType type, const QString& no);
    static QCoro::Task<void> runZavoSearch(QPointer<ComposerLookups> self, std::shared_ptr<MirtComposerSender> sender,
                                           int generation, MirtZavoRefType type, QString query);

    ComposerHost& _host;
    ComposerText& _text;

    QWidget* _mentionMenu = nullptr;
    ComposerMenuList* _mentionList = nullptr;
    QWidget* _zavoMenu = nullptr;
    QWidget* _zavoTabs = nullptr;
    ComposerMenuList* _zavoList = nullptr;
    QLabel* _zavoHint = nullptr;
    QString _mentionRowsShown;
    QString _zavoRowsShown;

    std::optional<MentionQuery> _mentionQuery;
    std::optional<MirtZavoQuery> _zavoQuery;
    QList<MirtZavoCard> _zavoResults;
    std::optional<MirtZavoRefType> _zavoTab;
    bool _zavoSearching = false;
    int _zavoGeneration = 0;
    bool _zavoDismissed = false;
    MirtTimer _zavoTimer;
};
