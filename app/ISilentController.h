#pragma once

// What a silent run leaves behind for the start-up routine. The whole run
// happens while the controller is constructed; these are read afterwards.
class ISilentController {
public:
    virtual ~ISilentController() = default;
    // The wizard shall run after the silent run.
    virtual bool IsWizardNeeded() const = 0;
    // The controller's initialisation stopped early (its message was shown).
    virtual bool HasInitFailed() const = 0;
    // The process exit code the run asks for.
    virtual int GetExitCode() const = 0;
};
