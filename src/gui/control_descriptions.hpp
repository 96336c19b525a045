// What each control of the window says about itself beyond its caption: the
// keyboard letter of every button, and the accessible name and tooltip that
// let a screen reader (and a hovering user) tell the controls apart.
#pragma once

class QWidget;

namespace ovd::gui {

// Applies the letters, names and tooltips to the children of window found by
// their object names; a control that is not there is left out.
void describeControls(QWidget* window);

}  // namespace ovd::gui
