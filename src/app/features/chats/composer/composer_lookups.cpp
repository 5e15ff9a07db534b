// The composer's two menus above the field: mentions and the project-item lookup.
#include "features/chats/composer/chat_composer.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "features/chat/views/cards/mirt_zavo_cards.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/chat_composer_widgets.h"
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

bool composerSameZavoQuery(const std::optional<MirtZavoQuery>& a, const std::optional<MirtZavoQuery>& b) {
    if (!a || !b) return !a && !b;
    return a->type == b->type && a->query == b->query && a->start == b->start;
}

// Letters, digits and "-" only: what an input method may still be composing and yet be searched.
bool composerPlainAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'-';
    });
}

}  // namespace

// ---- mentions ----

QList<MirtMentionCandidate> ChatComposer::candidates() const {
    if (!_mentionQuery) return {};
    return mirtMentionCandidates(_params.members, _mentionQuery->query, _params.roomType != MirtRoomType::direct);
}

void ChatComposer::pickMention(const MirtMentionCandidate& candidate) {
    if (!_mentionQuery) return;
    const auto applied = applyMention(_controller->text(), *_mentionQuery, candidate.label);
    _controller->prepareInsertPlain(candidate.label);
    if (candidate.member) _mentions.append(memberToMention(*candidate.member));
    else _mentions.append(MirtMentionAll{u"所有人"_s});
    _controller->setValue(MirtTextValue::collapsed(applied.text, applied.caret));
    _mentionQuery.reset();
    render();
    focusInput();
}

void ChatComposer::insertMention(const ChatMemberOption& member) {
    const QString label = memberMentionLabel(member);
    const QString text = _controller->text();
    const qsizetype at = caret();
    QString inserted;
    if (at > 0 && text.at(at - 1) != u' ') inserted += u' ';
    inserted += u'@' + label + u' ';
    _controller->prepareInsertPlain(inserted);
    _mentions.append(memberToMention(member));
    _controller->setValue(MirtTextValue::collapsed(text.left(at) + inserted + text.mid(at), at + inserted.size()));
    focusInput();
}

void ChatComposer::renderMentionMenu() {
    const auto list = candidates();
    _mentionMenu->setVisible(!list.isEmpty());
    QString shown;
    for (const auto& c : list) shown += (c.member ? QString::number(c.member->id) : u"all"_s) + u'\x1f' + c.label + u'\n';
    if (shown == _mentionRowsShown) return;
    _mentionRowsShown = shown;
    _mentionList->clearRows();
    const auto& colors = AppTheme::of(this).colors;
    for (const auto& candidate : list) {
        const bool everyone = !candidate.member;
        const QString key = u"mention_"_s + (everyone ? u"all"_s : QString::number(candidate.member->id));
        auto* icon = composerMenuIcon(everyone ? u"campaign"_s : u"alternate_email"_s, 20, colors.primary,
                                      devicePixelRatioF());
        const QString subtitle = everyone ? QString() : candidate.member->email.trimmed();
        auto* row =
            new ComposerMenuRow(AppTheme::of(this), key, icon, candidate.label, subtitle, _mentionList->widget());
        connect(row, &QAbstractButton::clicked, this, [this, candidate] { pickMention(candidate); });
        _mentionList->rows()->addWidget(row);
    }
    _mentionList->fit();
}

// ---- project-item lookup ----

MirtZavoRefType ChatComposer::zavoEffectiveType() const {
    if (_zavoTab) return *_zavoTab;
    if (_zavoQuery && _zavoQuery->type) return *_zavoQuery->type;
    return MirtZavoRefType::ani;
}

bool ChatComposer::zavoMenuShown() const { return _zavoQuery && !_zavoDismissed && !_mentionQuery; }

bool ChatComposer::zavoCanRewrite() const {
    return _zavoQuery && _zavoTab && _zavoResults.isEmpty() &&
           mirtZavoShouldRewrite(_controller->text(), *_zavoQuery, *_zavoTab);
}

void ChatComposer::updateZavo(const MirtTextValue& value, const std::optional<MentionQuery>& mention) {
    const bool composing = value.isComposing();
    std::optional<MirtZavoQuery> query;
    if (!mention && _container.read(mirtZavoEnabledProvider)) query = mirtZavoQueryAt(value.text, caret());
    // Uncommitted input-method text is searched only when it is plain ASCII.
    if (!query || (composing && !composerPlainAscii(query->query))) {
        closeZavo();
        return;
    }
    if (composerSameZavoQuery(_zavoQuery, query)) return;
    std::optional<MirtZavoRefType> tab;
    if (_zavoQuery && _zavoQuery->start == query->start && _zavoQuery->type == query->type) tab = _zavoTab;
    closeZavo();
    _zavoTab = tab;
    _zavoQuery = query;
    searchZavo();
}

void ChatComposer::closeZavo() {
    _zavoTimer.cancel();
    ++_zavoGeneration;
    const bool wasOpen = _zavoQuery.has_value();
    _zavoQuery.reset();
    _zavoResults.clear();
    _zavoTab.reset();
    _zavoSearching = false;
    _zavoDismissed = false;
    if (wasOpen) render();
}

void ChatComposer::searchZavo() {
    _zavoTimer.cancel();
    const int generation = ++_zavoGeneration;
    const MirtZavoRefType type = zavoEffectiveType();
    _zavoResults.clear();
    _zavoSearching = _zavoQuery && mirtZavoShouldSearch(type, _zavoQuery->query);
    render();
    if (!_zavoSearching) return;
    const QString query = _zavoQuery->query;
    // The timer is this view's own and is cancelled with it, so this stays valid.
    _zavoTimer = _clock.timer(kZavoDebounceMs, [this, generation, type, query] {
        mirtSpawn(runZavoSearch(QPointer<ChatComposer>(this), sender(), generation, type, query),
                  u"composer project search"_s);
    });
}

QCoro::Task<void> ChatComposer::runZavoSearch(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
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
    if (!self || self->_zavoGeneration != generation) co_return;
    self->_zavoResults = mirtFilterZavoCandidates(type, cards);
    self->_zavoSearching = false;
    self->render();
}

void ChatComposer::setZavoTab(MirtZavoRefType type) {
    if (!_zavoQuery) return;
    if (type != zavoEffectiveType()) {
        _zavoTab = type;
        searchZavo();
    } else {
        render();  // the clicked tab unchecks itself; draw the selection back
    }
    focusInput();
}

void ChatComposer::pickZavo(const MirtZavoCard& card) {
    if (!_zavoQuery) return;
    _zavoRefs = mirtAddPickedZavoRef(_zavoRefs, MirtZavoRef{card.type, card.id, card.no});
    applyZavo(*_zavoQuery, card.type, card.no);
}

void ChatComposer::rewriteZavo() {
    if (!_zavoQuery || !_zavoTab) return;
    applyZavo(*_zavoQuery, *_zavoTab, _zavoQuery->query);
}

void ChatComposer::applyZavo(const MirtZavoQuery& query, MirtZavoRefType type, const QString& no) {
    const auto applied = mirtApplyZavoRef(_controller->text(), query, type, no);
    _controller->prepareInsertPlain(mirtZavoCanonicalText(type, no));
    closeZavo();
    _controller->setValue(MirtTextValue::collapsed(applied.text, applied.caret));
    focusInput();
}

void ChatComposer::renderZavoMenu() {
    const bool shown = zavoMenuShown();
    _zavoMenu->setVisible(shown);
    if (!shown) {
        if (!_zavoRowsShown.isEmpty()) {
            _zavoList->clearRows();
            _zavoRowsShown.clear();
        }
        return;
    }
    const auto& colors = AppTheme::of(this).colors;
    const MirtZavoRefType effective = zavoEffectiveType();
    for (const auto& info : kMirtZavoTypes) {
        auto* tab = _zavoTabs->findChild<QPushButton*>(u"zavoTab_"_s + info.wireText());
        const bool selected = info.type == effective;
        tab->setChecked(selected);
        tab->setIcon(MirtIcons::icon(mirtZavoTypeIcon(info.type),
                                     selected ? colors.onSecondaryContainer : colors.onSurfaceVariant));
    }

    const bool rewrite = _zavoResults.isEmpty() && zavoCanRewrite();
    QString rows;
    for (const auto& card : _zavoResults) rows += card.key + u'\x1f' + card.label + u'\x1f' + card.project + u'\n';
    if (rewrite) rows += u"rewrite:"_s + _zavoQuery->query + QString::number(int(*_zavoTab));
    if (rows != _zavoRowsShown) {
        _zavoRowsShown = rows;
        _zavoList->clearRows();
        const auto images = _container.read(mirtImageProviderFactory);
        for (const auto& card : _zavoResults) {
            QString subtitle = mirtZavoCanonicalText(card.type, card.no);
            if (!card.project.isEmpty()) subtitle += u"・"_s + card.project;
            auto* thumb = new MirtZavoThumb(card, 36, images);
            auto* row = new ComposerMenuRow(AppTheme::of(this), u"zavo_"_s + card.key, thumb, card.label, subtitle,
                                            _zavoList->widget());
            connect(row, &QAbstractButton::clicked, this, [this, card] { pickZavo(card); });
            _zavoList->rows()->addWidget(row);
        }
        if (rewrite) {
            auto* icon = composerMenuIcon(mirtZavoTypeIcon(*_zavoTab), 20, colors.primary, devicePixelRatioF());
            auto* row = new ComposerMenuRow(AppTheme::of(this), u"zavoRewrite"_s, icon,
                                            u"使用 "_s + mirtZavoCanonicalText(*_zavoTab, _zavoQuery->query),
                                            QString(), _zavoList->widget());
            connect(row, &QAbstractButton::clicked, this, [this] { rewriteZavo(); });
            _zavoList->rows()->addWidget(row);
        }
        _zavoList->fit();
    }
    _zavoList->setVisible(!rows.isEmpty());

    const auto hint = mirtZavoTabHint(effective, _zavoQuery->query);
    _zavoHint->setVisible(_zavoResults.isEmpty());
    _zavoHint->setText(hint ? *hint : (_zavoSearching ? u"搜尋中…"_s : u"找不到符合的資料"_s));
    _zavoHint->setFont(AppTheme::of(this).font(AppTextStyle::bodySmall));
    _zavoHint->setStyleSheet(u"color: %1; padding: 2px 6px;"_s.arg(colors.onSurfaceVariant.name()));
}
