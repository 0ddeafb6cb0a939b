#pragma once

// On Wayland the toolkit before 6.8 loads its GL integration (Mesa's driver
// and LLVM, some 50 MB) only to ask whether it may draw a title bar of its
// own, and it asks even where the compositor draws the title bar itself. The
// program paints into shared memory and never uses GL, so where the
// compositor offers to draw title bars (sway, Plasma) the toolkit is told it
// needs none of its own; where it offers none (GNOME) the toolkit's own title
// bar stays, GL and all. Changes nothing on X, on later toolkits, or where the
// user has chosen a buffer integration or the decorations themselves.
// Call after the application object exists and before any window is shown.
void LeaveTitleBarToCompositor();
