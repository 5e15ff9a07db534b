#pragma once

#include "core/config/theme/app_theme.h"
#include "core/widgets/key_finder.h"

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <memory>

class PreferencesStore;
class QLabel;
class QPushButton;
class QScrollArea;
class MirtEmojiGrid;

// The emoji of the system picker, by category, from the Unicode emoji test data.
struct MirtEmojiEntry {
    QString emoji;
    QString name;
    QStringList skinTones;  // the five toned forms, when the emoji has them
};
struct MirtEmojiCategory {
    QString id;    // "smileys", "animals", …
    QString icon;  // a Material icon's name
    QList<MirtEmojiEntry> emojis;
};
// Read once; categories without data (none installed) come back empty.
const QList<MirtEmojiCategory>& mirtEmojiCatalog();
// The catalog of an emoji-test file (exposed for tests).
QList<MirtEmojiCategory> mirtParseEmojiTest(const QByteArray& data);

// How the system-emoji picker looks and behaves wherever the app shows one.
struct MirtEmojiPickerConfig {
    int height = 300;
    int columns = 8;
    int emojiSize = 28;
    int recentLimit = 28;
    QString emptyRecentText = QStringLiteral("還沒有最近使用的表情符號");
    int emptyRecentTextSize = 14;
    int categoryBarHeight = 46;
    int indicatorMs = 300;
    bool bottomBar = true;  // with a backspace button, never a search button
    bool skinTones = true;
    AppColorScheme colors;
};
MirtEmojiPickerConfig mirtEmojiPickerConfig(const AppColorScheme& colors, int height, bool bottomBar = true);

inline constexpr auto kMirtEmojiRecentKey = "mirt.emoji.recent";

// The picker: a category bar, an 8-column grid and the optional bottom bar. It opens on the
// recently used emoji, which it keeps in the preferences. Right-clicking an emoji with skin
// tones offers its toned forms.
class MirtEmojiPicker : public QWidget {
    Q_OBJECT
public:
    MirtEmojiPicker(MirtEmojiPickerConfig config, std::shared_ptr<PreferencesStore> preferences,
                    QWidget* parent = nullptr);

    const MirtEmojiPickerConfig& config() const { return _config; }
    QString currentCategory() const { return _current; }
    void showCategory(const QString& id);
    QStringList recent() const { return _recent; }
    // Picks the emoji as a click on it would.
    void pick(const QString& emoji);

Q_SIGNALS:
    void emojiSelected(const QString& emoji);
    void backspacePressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class MirtEmojiGrid;
    void render();
    void placeIndicator(bool animate);
    void offerSkinTones(const MirtEmojiEntry& entry, QPoint globalPos);

    MirtEmojiPickerConfig _config;
    std::shared_ptr<PreferencesStore> _preferences;
    QStringList _recent;
    QString _current = QStringLiteral("recent");
    QList<QPushButton*> _tabs;
    QWidget* _indicator = nullptr;
    QScrollArea* _scroll = nullptr;
    MirtEmojiGrid* _grid = nullptr;
    QLabel* _empty = nullptr;
};
