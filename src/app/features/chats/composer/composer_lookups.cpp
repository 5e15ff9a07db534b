/*
 * Offers mention candidates and project items for the text at the caret, and writes the chosen one
 * into the field. updateMention has to run before updateZavo, because an open mention keeps the
 * project menu closed. A project query starts a delayed search, whose answer counts only while its
 * generation is the current one. State changes ask the host for a refresh, and the render methods
 * rebuild menu rows only when their content differs from what was last built. Clicks and the Enter
 * key end in the same pick methods.
 */
#include "features/chats/composer/composer_lookups.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "features/chat/views/cards/mirt_zavo_cards.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/chat_composer_widgets.h"
#include "features/chats/composer/composer_host.h"
#include "features/chats/composer/composer_text.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

QLabel* composerMenuIcon(const QString& icon, int side, const QColor& color, qreal dpr) {
    auto* label = new QLabel;
    label->setFixedSize(side, side);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(MirtIcons::pixmap(icon, side, color, dpr));
    return label;
}

// Two missing queries count as the same. Otherwise the type, the words and the start position must
// all agree, so the same words typed elsewhere in the text make a new query.
bool composerSameZavoQuery(const std::optional<MirtZavoQuery>& a, const std::optional<MirtZavoQuery>& b) {
    if (!a || !b) return !a && !b;
    return a->type == b->type && a->query == b->query && a->start == b->start;
}

// Letters, digits and "-" only: what an input method may still be composing and yet be searched.
bool composerPlainAscii(QStringView text) {
    // Empty text passes, so an empty query does not close the menu during composition. Accented
    // letters, spaces and full-width digits fail.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'-';
    });
}

}  // namespace

ComposerLookups::ComposerLookups(ComposerHost& host, ComposerText& text, QWidget* parent)
    : _host(host), _text(text) {
    build(parent);
}

ComposerLookups::~ComposerLookups() {
    // A late search answer finds a newer generation and a gone part.
    ++_zavoGeneration;
    // The timer's callback uses this object directly, so it must not fire after this point.
    _zavoTimer.cancel();
}

void ComposerLookups::build(QWidget* parent) {
    _mentionMenu = new QWidget(parent);
    _mentionMenu->setObjectName(u"mentionMenu"_s);
    // Lets the plain widget paint the background that restyle gives it by stylesheet.
    _mentionMenu->setAttribute(Qt::WA_StyledBackground);
    auto* mention = new QVBoxLayout(_mentionMenu);
    mention->setContentsMargins(4, 4, 4, 4);
    _mentionList = new ComposerMenuList(_mentionMenu);
    mention->addWidget(_mentionList);

    _zavoMenu = new QWidget(parent);
    _zavoMenu->setObjectName(u"zavoMenu"_s);
    _zavoMenu->setAttribute(Qt::WA_StyledBackground);
    auto* zavo = new QVBoxLayout(_zavoMenu);
    zavo->setContentsMargins(8, 8, 8, 8);
    zavo->setSpacing(6);
    _zavoTabs = new QWidget(_zavoMenu);
    auto* tabs = new QHBoxLayout(_zavoTabs);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(6);
    for (const auto& info : kMirtZavoTypes) {
        // A copy for the click handler, which outlives this pass of the loop.
        const MirtZavoRefType type = info.type;
        auto* tab = new QPushButton(QString(QChar(info.letter)) + u' ' + info.labelText(), _zavoTabs);
        // renderZavoMenu finds the tab again by this name, so the prefix and the wire text must
        // stay the same in both places.
        tab->setObjectName(u"zavoTab_"_s + info.wireText());
        tab->setCheckable(true);
        // Without this a click on a tab would take the focus, and the caret, away from the field.
        tab->setFocusPolicy(Qt::NoFocus);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setIconSize(QSize(16, 16));
        connect(tab, &QPushButton::clicked, this, [this, type] { setZavoTab(type); });
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    zavo->addWidget(_zavoTabs);
    _zavoList = new ComposerMenuList(_zavoMenu);
    _zavoList->setObjectName(u"zavoResults"_s);
    zavo->addWidget(_zavoList);
    _zavoHint = new QLabel(_zavoMenu);
    _zavoHint->setObjectName(u"zavoHint"_s);
    _zavoHint->setWordWrap(true);
    zavo->addWidget(_zavoHint);
}

// Only the styles and the remembered row contents change here; the rows themselves are made again
// at the next render.
void ComposerLookups::restyle(const AppThemeData& theme) {
    const auto& c = theme.colors;
    // Menu rows carry the theme they were made in: make them again.
    _mentionRowsShown.clear();
    _zavoRowsShown.clear();
    for (auto* menu : {_mentionMenu, _zavoMenu}) {
        // The rule names the menu by its object name, so the background and round corners do not
        // spread to the widgets inside it.
        menu->setStyleSheet(u"#%1 { background: %2; border-radius: 12px; }"_s.arg(menu->objectName(),
                                                                                  c.surfaceContainer.name()));
    }
    for (auto* tab : _zavoTabs->findChildren<QPushButton*>()) {
        tab->setStyleSheet(u"QPushButton { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; color: %2; }"
                           "QPushButton:checked { background: %3; color: %4; border-color: %3; }"_s.arg(
                               c.outlineVariant.name(), c.onSurfaceVariant.name(), c.secondaryContainer.name(),
                               c.onSecondaryContainer.name()));
    }
}

void ComposerLookups::render() {
    renderMentionMenu();
    renderZavoMenu();
}

// Returns whether the key was used. The query is kept and only marked dismissed: updateZavo
// ignores an unchanged query, so the menu stays away until the query at the caret changes, and
// closeZavo then clears the mark.
bool ComposerLookups::escape() {
    if (!zavoMenuShown()) return false;
    _zavoDismissed = true;
    _host.refresh();
    return true;
}

// Tries the first mention, then the first project item, then the rewrite, and returns false when
// the key was not used. A mention query without candidates also gives false, because an open
// mention query hides the project menu.
bool ComposerLookups::enter() {
    if (_mentionQuery) {
        const auto list = candidates();
        if (!list.isEmpty()) {
            pickMention(list.first());
            return true;
        }
    }
    if (zavoMenuShown()) {
        if (!_zavoResults.isEmpty()) {
            pickZavo(_zavoResults.first());
            return true;
        }
        if (zavoCanRewrite()) {
            rewriteZavo();
            return true;
        }
    }
    return false;
}

// ---- mentions ----

QList<MirtMentionCandidate> ComposerLookups::candidates() const {
    if (!_mentionQuery) return {};
    return mirtMentionCandidates(_host.params().members, _mentionQuery->query,
                                 _host.params().roomType != MirtRoomType::direct);
}

void ComposerLookups::pickMention(const MirtMentionCandidate& candidate) {
    if (!_mentionQuery) return;
    auto& controller = _text.controller();
    // The new text and caret are worked out from the query's place in the present text, so this
    // must come before the field is changed.
    const auto applied = applyMention(controller.text(), *_mentionQuery, candidate.label);
    controller.prepareInsertPlain(candidate.label);
    // A candidate without a member is the entry for everyone and is recorded as its own kind of
    // mention.
    if (candidate.member) _text.addMention(memberToMention(*candidate.member));
    else _text.addMention(MirtMentionAll{u"所有人"_s});
    controller.setValue(MirtTextValue::collapsed(applied.text, applied.caret));
    _mentionQuery.reset();
    // With the query gone the redraw hides the menu and removes its rows, the clicked one among
    // them, which clearRows allows.
    _host.refresh();
    _host.focusInput();
}

void ComposerLookups::renderMentionMenu() {
    const auto list = candidates();
    _mentionMenu->setVisible(!list.isEmpty());
    QString shown;
    // A text fingerprint of the list: member 7 labelled "Ana" adds 7, a separator, Ana and a line
    // break. If it equals the last one the rows stay, so frequent refreshes do not replace a row
    // under the mouse.
    for (const auto& c : list) shown += (c.member ? QString::number(c.member->id) : u"all"_s) + u'\x1f' + c.label + u'\n';
    if (shown == _mentionRowsShown) return;
    _mentionRowsShown = shown;
    _mentionList->clearRows();
    const auto& colors = AppTheme::of(_host.view()).colors;
    for (const auto& candidate : list) {
        const bool everyone = !candidate.member;
        const QString key = u"mention_"_s + (everyone ? u"all"_s : QString::number(candidate.member->id));
        auto* icon = composerMenuIcon(everyone ? u"campaign"_s : u"alternate_email"_s, 20, colors.primary,
                                      _host.view()->devicePixelRatioF());
        const QString subtitle = everyone ? QString() : candidate.member->email.trimmed();
        auto* row =
            new ComposerMenuRow(AppTheme::of(_host.view()), key, icon, candidate.label, subtitle, _mentionList->widget());
        // The candidate is captured by value because the list ends with this method while the row
        // remains.
        connect(row, &QAbstractButton::clicked, this, [this, candidate] { pickMention(candidate); });
        _mentionList->rows()->addWidget(row);
    }
    // Called after the rows are in place, since the list's size depends on them.
    _mentionList->fit();
}

// ---- project-item lookup ----

MirtZavoRefType ComposerLookups::zavoEffectiveType() const {
    // A clicked tab comes first, then a type given in the typed query, and ani when there is
    // neither.
    if (_zavoTab) return *_zavoTab;
    if (_zavoQuery && _zavoQuery->type) return *_zavoQuery->type;
    return MirtZavoRefType::ani;
}

bool ComposerLookups::zavoMenuShown() const { return _zavoQuery && !_zavoDismissed && !_mentionQuery; }

// A rewrite needs a clicked tab, not merely a typed or default type. A search still under way also
// has empty results, so the rewrite can be offered before its answer arrives.
bool ComposerLookups::zavoCanRewrite() const {
    return _zavoQuery && _zavoTab && _zavoResults.isEmpty() &&
           mirtZavoShouldRewrite(_text.controller().text(), *_zavoQuery, *_zavoTab);
}

// Returns whether the query changed and draws nothing itself, so the redraw is left to the caller.
bool ComposerLookups::updateMention(const MirtTextValue& value) {
    const auto query = mentionQueryAt(value.text, _text.caret());
    const bool changed = query != _mentionQuery;
    _mentionQuery = query;
    return changed;
}

void ComposerLookups::updateZavo(const MirtTextValue& value) {
    const bool composing = value.isComposing();
    std::optional<MirtZavoQuery> query;
    ProviderContainer* container = _host.container().get();
    // With a mention open, the feature off or the container gone, the query stays empty and the
    // menu is closed below.
    if (!_mentionQuery && container && container->read(mirtZavoEnabledProvider)) {
        query = mirtZavoQueryAt(value.text, _text.caret());
    }
    // Uncommitted input-method text is searched only when it is plain ASCII.
    if (!query || (composing && !composerPlainAscii(query->query))) {
        closeZavo();
        return;
    }
    // An unchanged query keeps its results, its tab and a dismissal, so moves that leave it alone
    // do not search again.
    if (composerSameZavoQuery(_zavoQuery, query)) return;
    std::optional<MirtZavoRefType> tab;
    // The clicked tab survives while only the words change. Going from "12" to "123" at the same
    // start keeps it; another start or typed type drops it. It must be read before closeZavo,
    // which resets it.
    if (_zavoQuery && _zavoQuery->start == query->start && _zavoQuery->type == query->type) tab = _zavoTab;
    closeZavo();
    _zavoTab = tab;
    _zavoQuery = query;
    searchZavo();
}

void ComposerLookups::closeZavo() {
    _zavoTimer.cancel();
    // A search already on its way will find another generation and drop its answer.
    ++_zavoGeneration;
    const bool wasOpen = _zavoQuery.has_value();
    _zavoQuery.reset();
    _zavoResults.clear();
    _zavoTab.reset();
    _zavoSearching = false;
    _zavoDismissed = false;
    // Comes last so that the redraw sees the fully closed state, and is skipped when nothing was
    // open.
    if (wasOpen) _host.refresh();
}

void ComposerLookups::searchZavo() {
    _zavoTimer.cancel();
    // Restarting cancels the waiting timer and outdates a running search, so only the latest query
    // can fill the list.
    const int generation = ++_zavoGeneration;
    const MirtZavoRefType type = zavoEffectiveType();
    _zavoResults.clear();
    _zavoSearching = _zavoQuery && mirtZavoShouldSearch(type, _zavoQuery->query);
    // Drawn before the delay, so the old rows go at once and the hint speaks for the new query.
    _host.refresh();
    // A query that is not to be searched leaves the menu open with only its hint and perhaps the
    // rewrite row.
    if (!_zavoSearching) return;
    MirtClock* clock = _host.clock().get();
    if (!clock) return;
    // A copy for the timer, since _zavoQuery may have changed or gone by the time it fires.
    const QString query = _zavoQuery->query;
    // The timer is this part's own and is cancelled with it, so this stays valid.
    _zavoTimer = clock->timer(kZavoDebounceMs, [this, generation, type, query] {
        // The sender is asked for when the timer fires, not when the text was typed; without one
        // the search gives no cards.
        mirtSpawn(runZavoSearch(QPointer<ComposerLookups>(this), _host.sender(), generation, type, query),
                  u"composer project search"_s);
    });
}

QCoro::Task<void> ComposerLookups::runZavoSearch(QPointer<ComposerLookups> self, std::shared_ptr<MirtComposerSender> sender,
                                              int generation, MirtZavoRefType type, QString query) {
    QList<MirtZavoCard> cards;
    if (sender) {
        try {
            auto search = sender->searchZavo(type, query);
            cards = co_await search;
        } catch (const std::exception&) {
            // A failed search reads as no match; the hint says so.
            cards.clear();
        }
    }
    // Say a search began at generation 5. A changed query makes it 6 in closeZavo and 7 in
    // searchZavo, so the late answer for 5 is dropped and cannot overwrite newer results.
    if (!self || self->_zavoGeneration != generation) co_return;
    self->_zavoResults = mirtFilterZavoCandidates(type, cards);
    self->_zavoSearching = false;
    self->_host.refresh();
}

void ComposerLookups::setZavoTab(MirtZavoRefType type) {
    if (!_zavoQuery) return;
    // The comparison is with the type in effect, so clicking the tab that already applies starts
    // no search and leaves _zavoTab as it was.
    if (type != zavoEffectiveType()) {
        _zavoTab = type;
        searchZavo();
    } else {
        _host.refresh();  // the clicked tab unchecks itself; draw the selection back
    }
    _host.focusInput();
}

void ComposerLookups::pickZavo(const MirtZavoCard& card) {
    if (!_zavoQuery) return;
    // The card's id is recorded beside the text, because the text written into the field is made
    // from the type and number only.
    _text.addZavoRef(MirtZavoRef{card.type, card.id, card.no});
    applyZavo(*_zavoQuery, card.type, card.no);
}

void ComposerLookups::rewriteZavo() {
    if (!_zavoQuery || !_zavoTab) return;
    // The typed words serve as the number under the chosen tab. No card was found, so no reference
    // with an id is recorded.
    applyZavo(*_zavoQuery, *_zavoTab, _zavoQuery->query);
}

void ComposerLookups::applyZavo(const MirtZavoQuery& query, MirtZavoRefType type, const QString& no) {
    auto& controller = _text.controller();
    const auto applied = mirtApplyZavoRef(controller.text(), query, type, no);
    controller.prepareInsertPlain(mirtZavoCanonicalText(type, no));
    // The arguments may refer to _zavoQuery and to a card in _zavoResults, both emptied here, so
    // they must not be used after this call. It also asks for the redraw, as the query was still
    // open.
    closeZavo();
    controller.setValue(MirtTextValue::collapsed(applied.text, applied.caret));
    _host.focusInput();
}

void ComposerLookups::renderZavoMenu() {
    const bool shown = zavoMenuShown();
    _zavoMenu->setVisible(shown);
    if (!shown) {
        // Rows of a hidden menu are dropped together with their fingerprint, so the next opening
        // builds them afresh.
        if (!_zavoRowsShown.isEmpty()) {
            _zavoList->clearRows();
            _zavoRowsShown.clear();
        }
        return;
    }
    const auto& colors = AppTheme::of(_host.view()).colors;
    const MirtZavoRefType effective = zavoEffectiveType();
    for (const auto& info : kMirtZavoTypes) {
        auto* tab = _zavoTabs->findChild<QPushButton*>(u"zavoTab_"_s + info.wireText());
        const bool selected = info.type == effective;
        // Setting the state from code does not emit clicked, so this does not run setZavoTab
        // again.
        tab->setChecked(selected);
        tab->setIcon(MirtIcons::icon(mirtZavoTypeIcon(info.type),
                                     selected ? colors.onSecondaryContainer : colors.onSurfaceVariant));
    }

    const bool rewrite = _zavoResults.isEmpty() && zavoCanRewrite();
    QString rows;
    for (const auto& card : _zavoResults) rows += card.key + u'\x1f' + card.label + u'\x1f' + card.project + u'\n';
    // The rewrite row depends on the words and the tab, so both belong to the fingerprint;
    // otherwise the row would go on showing older words.
    if (rewrite) rows += u"rewrite:"_s + _zavoQuery->query + QString::number(int(*_zavoTab));
    if (rows != _zavoRowsShown) {
        _zavoRowsShown = rows;
        _zavoList->clearRows();
        ProviderContainer* container = _host.container().get();
        const auto images = container ? container->read(mirtImageProviderFactory) : nullptr;
        for (const auto& card : _zavoResults) {
            QString subtitle = mirtZavoCanonicalText(card.type, card.no);
            if (!card.project.isEmpty()) subtitle += u"・"_s + card.project;
            auto* thumb = new MirtZavoThumb(card, 36, images);
            auto* row = new ComposerMenuRow(AppTheme::of(_host.view()), u"zavo_"_s + card.key, thumb, card.label, subtitle,
                                            _zavoList->widget());
            // The card is copied because _zavoResults may be cleared or replaced while the row
            // exists.
            connect(row, &QAbstractButton::clicked, this, [this, card] { pickZavo(card); });
            _zavoList->rows()->addWidget(row);
        }
        if (rewrite) {
            auto* icon = composerMenuIcon(mirtZavoTypeIcon(*_zavoTab), 20, colors.primary, _host.view()->devicePixelRatioF());
            auto* row = new ComposerMenuRow(AppTheme::of(_host.view()), u"zavoRewrite"_s, icon,
                                            u"使用 "_s + mirtZavoCanonicalText(*_zavoTab, _zavoQuery->query),
                                            QString(), _zavoList->widget());
            connect(row, &QAbstractButton::clicked, this, [this] { rewriteZavo(); });
            _zavoList->rows()->addWidget(row);
        }
        _zavoList->fit();
    }
    // An empty list is hidden so that it leaves no blank box above the hint.
    _zavoList->setVisible(!rows.isEmpty());

    const auto hint = mirtZavoTabHint(effective, _zavoQuery->query);
    // This depends on the results alone, so the hint also stands below a rewrite row.
    _zavoHint->setVisible(_zavoResults.isEmpty());
    // A hint for the tab comes first, then the note that a search is running, and last that
    // nothing was found.
    _zavoHint->setText(hint ? *hint : (_zavoSearching ? u"搜尋中…"_s : u"找不到符合的資料"_s));
    _zavoHint->setFont(AppTheme::of(_host.view()).font(AppTextStyle::bodySmall));
    _zavoHint->setStyleSheet(u"color: %1; padding: 2px 6px;"_s.arg(colors.onSurfaceVariant.name()));
}
