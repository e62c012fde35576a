// What the window keeps between runs, by the same keys in every face (the Qt window's QSettings,
// the Windows window's own store): the last images loaded, newest first, and the folder of the
// last.
#pragma once

namespace brenvo::ui {

inline constexpr const char* SETTINGS_ORGANIZATION = "Brenvo";
inline constexpr const char* SETTINGS_APPLICATION = "brenvo-loader";
inline constexpr const char* SETTINGS_RECENT_IMAGES = "recentImages";  // a list of full paths
inline constexpr const char* SETTINGS_LAST_FOLDER = "lastImageFolder";
inline constexpr int RECENT_IMAGES_KEPT = 5;

}  // namespace brenvo::ui
