// What `yalmo bundle` says about a branded launcher, and the texts made from it for a package: the
// desktop entry, the AppStream metadata, the Debian control, copyright and changelog files, the
// manual page and the portable install's scripts. Every value is quoted for the format it lands
// in, so a title or summary cannot add a key, an element, a field or a command.
#pragma once

#include <string>

namespace YalmoTool {

struct BundleInfo {
    std::string mAppName;    // the command's name (and the launcher's data folder name)
    std::string mTitle;      // the game's title: the name players see
    std::string mSummary;    // one line under the name
    std::string mId;         // AppStream component id: also the desktop file's and the icon's name
    std::string mPackage;    // Debian package name
    std::string mVersion;    // Debian version
    std::string mMaintainer; // "Name <address>"
    std::string mHomepage;   // the portal's address, or empty
    std::string mArchitecture;
    std::string mProgram; // the program's file name in its folder
    std::string mDate;    // the changelog's date (RFC 2822)
    std::string mDay;     // the release's day (YYYY-MM-DD)
    std::string mYear;
};

// The class GTK gives the launcher's windows when it is started as "appName": its first letter
// in upper case.
std::string WindowClass(const std::string& appName);

// A command or package component: letters, digits and "._+-", starting with a letter or digit.
bool IsPlainName(const std::string& name);
bool IsPackageName(const std::string& name);
bool IsDebianVersion(const std::string& version);
// "Name <local@domain>" with a domain that is not the local host.
bool IsMaintainer(const std::string& maintainer);
// One line of printable UTF-8 text.
bool IsOneLine(const std::string& text);

// The component id for an application under a portal address: its host reversed ("portal.example"
// gives "example.portal.app"), or "local.yalmo.app" for a portal on an address without a domain
// name.
std::string ComponentId(const std::string& portalAddress, const std::string& appName);
// The portal address when it is http(s) on a domain name (a homepage players can reach), else "".
std::string PublicAddress(const std::string& address);

// exec: the Exec value (already quoted for the format), icon: an icon name or absolute file.
std::string DesktopEntryText(const BundleInfo& info, const std::string& exec, const std::string& icon);
std::string MetainfoText(const BundleInfo& info);
std::string ControlText(const BundleInfo& info, const std::string& depends, unsigned long long installedKiB);
std::string CopyrightText(const BundleInfo& info);
std::string ChangelogText(const BundleInfo& info);
std::string ManualPageText(const BundleInfo& info);
// The portable install: icons/NxN/<id>.png, <id>.desktop and the program in its folder; sizes
// lists the icon sizes.
std::string InstallScript(const BundleInfo& info, const std::string& sizes);
std::string UninstallScript(const BundleInfo& info, const std::string& sizes);

} // namespace YalmoTool
