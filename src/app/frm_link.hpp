// The main window's handlers over the headless form model. Each handler runs
// with its failures suppressed except where a step's result is reported.
#pragma once

#include <memory>
#include <string>

#include "app/form_model.hpp"
#include "link/link_run.hpp"

namespace ovd::app {

class FrmLink {
public:
    explicit FrmLink(Platform& platform);
    ~FrmLink();

    FormModel& model() { return model_; }
    const FormModel& model() const { return model_; }
    Platform& platform() { return *platform_; }
    // The window installs its own platform once it exists. Message boxes that
    // a start-up platform kept back (QueuedPlatform) are shown through it then.
    void setPlatform(Platform& platform);

    // Window events.
    void Form_Load();
    void Form_Unload();          // Log Off; the view then closes and the process ends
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

    // What the last operations left, for batch mode's exit status and tests.
    const std::string& strDefinitionText() const;
    bool loggedOn() const;                   // the last Log On opened its connection
    const std::string& logonError() const;   // driver's message of a failed Log On
    const link::LinkRunResult& lastRun() const;

private:
    void showMessage(const std::string& text, const std::string& title);
    void setStatus(const std::string& text);

    struct State;
    Platform* platform_;
    FormModel model_;
    std::unique_ptr<State> state_;
};

}  // namespace ovd::app
