#pragma once
// Standard icons of a style, made once. GUI thread only.

class QIcon;
class QStyle;

// style->standardIcon(pixmap), made once per style and pixmap: a standard icon is read
// from several image files each time it is asked for, and a window asks for the same few
// dozens of times while it is built. The icon is read when it is first drawn or measured,
// so that the buttons of pages not shown cost no image files at start. The icons of a
// style go with the style.
QIcon CachedStandardIcon(QStyle* style, int pixmap);
