// The texts that the window's start-up and Halvex.exe's command line both
// show, in one place so that they say the same.
#pragma once

constexpr char NO_DRIVER_TEXT[] = "Unable to load driver!";
constexpr char NO_BOARD_TEXT[] = "Unable to detect VSA100 hardware!";
