#pragma once
// The five status-code categories as the status-code window shows them: their round
// icons and the ranges of numbers its menus and enable list offer.

class QIcon;

// A range of status-code numbers with its caption; Picture is the category whose icon
// it shows, or -1 for none.
struct TStatusCodeRange {
  const char* Caption;
  int First;
  int Last;
  int Picture;
};

inline constexpr TStatusCodeRange StatusCodeRanges[] = {
    {"Parameter", 1, 99, 0},
    {"Info", 100, 199, 1},
    {"Warning", 200, 299, 2},
    {"Error", 300, 399, 3},
    {"Fail", 400, 499, 4},
    {"All", 1, 599, -1},
    {"Parameter, info", 1, 199, -1},
    {"Parameter, info, warning ", 1, 299, -1},
    {"Parameter, info, warning, error", 1, 399, -1},
    {"Parameter, info, warning, error, fatal", 1, 499, -1},
    {"Info, warning, error, fatal", 100, 499, -1},
};

// A 16 x 16 coloured dot for the category 0..4; any other category gives an empty
// (transparent) icon of the same size, which keeps columns aligned.
QIcon StatusCodeCategoryIcon(int category);
