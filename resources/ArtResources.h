#pragma once
// The editor's compiled-in images and fonts. tools/artbuilder draws them
// during the build; nothing of it is committed.

// Makes the art resources visible under ":/" (the static library's own
// initialiser may be dropped at link). Safe to call more than once.
void registerArtResources();

// Our pixel font, written by artbuilder from its own glyph table.
inline constexpr const char* kPixelFontResource = ":/pixelfont.ttf";
inline constexpr const char* kPixelFontFamily = "ZokaPixel";
// The condensed capitals face of the main page, from a Debian font package.
inline constexpr const char* kCondensedFontResource = ":/BebasNeue-Regular.otf";
inline constexpr const char* kCondensedFontFamily = "Bebas Neue";
