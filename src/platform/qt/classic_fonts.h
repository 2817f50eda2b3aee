#pragma once
// The classic dialog fonts the forms are laid out for (Tahoma, MS Sans Serif, Small Fonts,
// Verdana), made available to Qt. Debian's fonts-wine ships metric look-alikes of the first
// three under their own family names in a folder fontconfig does not search; they are
// registered from there.
// Verdana falls back to DejaVu Sans. Where a file is missing, fontconfig's own substitute
// for the family is used. Main thread, with a QGuiApplication; once per process is enough,
// further calls do nothing.

namespace quelvan::platform {

void RegisterClassicFonts();

}  // namespace quelvan::platform
