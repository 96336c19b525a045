// The main window's handlers over the headless form model. Each handler runs
// with its failures suppressed except where a step's result is reported.
#pragma once

#include <memory>
#include <string>

#include "app/form_model.hpp"

namespace ovd::app {

class FrmLink {
public:
    explicit FrmLink(Platform& platform);
    ~FrmLink();

    FormModel& model() { return model_; }
    const FormModel& model() const { return model_; }
    Platform& platform() { return platform_; }

    // Window events.
    void Form_Load();
    void Form_Unload();          // Log Off, then the process ends
    void txtOutput_Change();     // run by FormModel::setTxtOutput as well

    // Buttons.
    void btnLogOn_Click();
    void btnLogOff_Click();
    void btnSelectAll_Click();
    void btnUnSelectAll_Click();
    void btnExtract_Click();
    void btnCancel_Click();      // ends at once, no Log Off

    // Menus.
    void mnuNew_Click();
    void mnuFileOpen_Click();
    void mnuFileSave_Click();
    void mnuFileSaveAs_click();
    void mnuFileExit_Click();    // ends at once, no Log Off
    void mnuHelpAbout_Click();

    // Definition files and the link run.
    void ovdload();
    void ovdsave();
    void ovdextract();

private:
    struct State;
    Platform& platform_;
    FormModel model_;
    std::unique_ptr<State> state_;
};

}  // namespace ovd::app
