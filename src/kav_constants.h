#pragma once

// The figures and names that the program, its tools and its checks must agree
// on, kept in one place. Plain C++ without the toolkit, so that the frame
// packer and the screen helpers, which do without Qt, read the same values.
// One declaration a line, NAME = VALUE: the build and the Python checks read
// some of these values straight from this file.

// Frames in one full cycle of the machine.
inline constexpr int FrameCount = 18;
// A frame's width: one stereo pair of two 450-pixel views side by side.
inline constexpr int FrameWidth = 900;
// A frame's height, that of each view.
inline constexpr int FrameHeight = 600;
// The drawing area's sunken edge, in pixels on every side.
inline constexpr int EdgeWidth = 2;
// The window's client width: the frame and the edge on its left and right.
inline constexpr int ClientWidth = FrameWidth + 2 * EdgeWidth;
// The window's client height: the frame and the edge above it; the bottom edge is never seen.
inline constexpr int ClientHeight = FrameHeight + EdgeWidth;
// The window's caption, which is the user's only instructions: kept to the character.
inline constexpr char Caption[] = "KAV Rezidavez (stereoscopic representation)       Bore to Stroke Ratio : Unlimited"
                                  "                        Use: ./,+* mouse             ESC to Quit";
// The application id: the desktop entry's, the metainfo's and the icons' name, and Wayland's app_id.
inline constexpr char AppId[] = "io.github.kav_rezidavez.Viewer";
// The program's name: X's class of its window (WM_CLASS), by which the checks find it.
inline constexpr char WindowClass[] = "kav-rezidavez";
