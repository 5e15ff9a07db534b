/*
 * Turns the platform and an optional download address into the key and texts the update dialog
 * needs. windowsUpdateAction takes the first case that matches: Linux, then an address
 * isInstallerUrl accepts, then the browser. opensOutside is false for the installer case alone.
 */
#include "features/update/update_action.h"

#include "features/update/installer_rules.h"

using namespace Qt::StringLiterals;

QString releasePlatformKey(MirtDesktopPlatform platform) {
    switch (platform) {
        case MirtDesktopPlatform::macos:
            return u"macos"_s;
        case MirtDesktopPlatform::windows:
            return u"windows"_s;
        case MirtDesktopPlatform::linux:
            break;
    }
    return u"linux"_s;
}

WindowsUpdateAction windowsUpdateAction(const std::optional<QString>& address, const QUrl& site,
                                        MirtDesktopPlatform platform) {
    // Nothing downloaded is run on Linux: the new package comes from the browser.
    if (platform == MirtDesktopPlatform::linux) {
        return {u"下載最新版"_s,
                u"下載新版安裝套件後安裝即可取代舊版（先在系統匣圖示選「結束Velkin」）。"_s,
                u"從 "_s + site.host() + u" 下載 Linux 版"_s, u"download"_s, true};
    }
    // A missing address, or one isInstallerUrl rejects such as plain http, falls through to the
    // browser.
    if (address && isInstallerUrl(*address)) {
        return {u"立即更新"_s,
                u"按「立即更新」會自動下載並安裝新版，安裝時Velkin會先關閉，完成後自動重新開啟。"_s,
                u"自動下載並安裝新版，完成後重新開啟Velkin"_s, u"system_update"_s, false};
    }
    return {u"下載最新版"_s,
            u"下載 DMG 後打開，把Velkin拖到「應用程式」資料夾取代舊版即可（先在選單列圖示選「結束Velkin」）。"_s,
            u"從 "_s + site.host() + u" 下載 macOS 版"_s, u"download"_s, true};
}
