// The plug-in's own version, as a mark in its file. The plug-in exports its
// two entry points and nothing else, so a host cannot ask it which build it
// is; `sfilter version` finds the mark by searching the file instead. Kept
// (used) although nothing refers to it, and never exported.
[[gnu::used]] static const char kVersionMark[] = "sfilter-plugin-version=" SFILTER_VERSION;
