// The fixed floor of the chat list's process-level cold start: a program linked with the same
// libraries as the measured process that installs the app's fonts and shows a 400×720 window
// whose first paint sets one line in each face and size the chat list's first frame uses (the
// title, room names in medium and bold, a preview, a time, a badge), then exits, printing
// "phase <name> <ms since its start>". No container, no cache, no widgets but the window: what
// is left between it and the bare window is what the libraries and the fonts cost, beyond the
// reach of the chat list's own code.

#include "core/config/theme/app_theme.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "first_paint_exit.h"
#include "process_start_clock.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

class TextWindow final : public QWidget {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& theme = AppTheme::of(this);
        p.fillRect(rect(), theme.colors.surface);
        p.setPen(theme.colors.onSurface);
        int y = 40;
        const auto line = [&](const QFont& font, const QString& text) {
            p.setFont(font);
            p.drawText(QPoint(16, y), text);
            y += 32;
        };
        line(theme.font(AppTextStyle::titleLarge), u"聊天"_s);
        line(theme.font(AppTextStyle::bodyLarge), u"搜尋聊天室或訊息"_s);
        line(mirtListFont(15, QFont::Bold), u"產品設計討論 Design"_s);
        line(mirtListFont(15, QFont::Medium), u"王小明"_s);
        line(mirtListFont(14, QFont::Normal), u"明天早上十點開會，記得帶資料 ok"_s);
        line(mirtListFont(12, QFont::Normal), u"下午 3:42"_s);
        line(mirtListFont(10, QFont::DemiBold), u"99+"_s);
        painted = true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    printPhase("main");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::installFonts();
    printPhase("application");
    TextWindow window;
    showAndExitAtFirstPaint(window);
}
