#pragma once
// ControlViewDelegate: what the control overlay asks of an embedded player: a change of
// its full-screen state (always asked with false) and a press of back.
//
// Thread: main thread only.

class ControlViewDelegate {
public:
    virtual ~ControlViewDelegate() = default;
    virtual void onChangeScreen(bool fullScreen) = 0;
    virtual void onClickBack() = 0;
};
