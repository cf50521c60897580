// The window-wide keys of the Frame Browser: which command a key press stands for, given the
// kind of widget that has the focus, and the gate that keeps held keys from piling up steps.
#pragma once

#include <Qt>
#include <cstdint>

namespace framebrowser {

enum class TFrameCommand {
  None,
  NextFrame,
  PreviousFrame,
  NextKeyFrame,
  PreviousKeyFrame,
  FirstFrame,
  LastFrame,
  GoTo,
  Open,
  Save,
  CopyPicture,
  ToggleStreamTime,
  ToggleUpright,
  NextAnomaly,
  PreviousAnomaly,
  ToggleFrameStrip,
  // The compare view.
  ToggleCompare,
  NextCompareMode,
  ToggleCompareSide,
  OffsetDown,
  OffsetUp,
  NextDifference,
  PreviousDifference,
  CancelScan,
};

// What kind of widget has the focus when a key is pressed.
enum class TKeyFocus {
  Other,
  LogPane,           // the read-only log pane: it has no caret, so the stepping keys step
  LogPaneSelection,  // the log pane with selected text: Ctrl+C copies that text
  TextField,         // a field the user types into: every key stays its own
};

// Whether the compare view is on, and whether it is scanning for a differing picture: the keys
// it adds act only then.
enum class TCompareKeys { Off, On, Scanning };

// The command of a key press; None leaves the key to the focused widget.
//   . ,                          next / previous picture
//   Right Left                   the same
//   Shift or Ctrl + Right Left   next / previous key frame
//   Home End                     first / last picture
//   Ctrl+G Ctrl+O Ctrl+S Ctrl+C  go to, open, save, copy the picture
//   T                            show or hide the stream's own time on the status line
//   R                            show turned pictures upright or as stored
//   Alt + Right Left             next / previous picture with an anomaly
//   Ctrl+T                       show or hide the analysis strip
//   Ctrl+K                       compare with another file, or leave the compare view
// While comparing:
//   M                            the next mode: side by side, wipe, difference
//   T                            A alone, B alone (instead of the stream's time)
//   [ ]                          B's offset one less / one more
//   N  Shift+N                   next / previous picture where the files differ
//   Escape                       stop that search while it runs
TFrameCommand CommandForKey(int AKey, Qt::KeyboardModifiers AModifiers, TKeyFocus AFocus,
                            TCompareKeys ACompare = TCompareKeys::Off);

// Whether a command steps through the pictures (and so may be repeated by a held key).
bool IsStepCommand(TFrameCommand ACommand);

// Whether a command moves the pictures, the offset or the files, which makes a search for a
// differing picture that started from the pair before pointless.
bool StopsDifferenceScan(TFrameCommand ACommand);

// Keeps a held key from piling up steps: the repeats that the keyboard sends while a step is
// still running are dropped instead of being run one after another once it ends. Times are
// the key events' own time stamps (milliseconds).
class TRepeatGate {
 public:
  // Whether a key press is to be run: every first press is; a repeat only when it was sent
  // after the last step ended.
  bool Admit(bool AAutoRepeat, uint64_t ATimestamp) const {
    return !AAutoRepeat || ATimestamp >= FBusyUntil;
  }
  // A step started by the press sent at AStartTimestamp has run for AElapsed milliseconds.
  void StepDone(uint64_t AStartTimestamp, int64_t AElapsed) {
    FBusyUntil = AStartTimestamp + uint64_t(AElapsed > 0 ? AElapsed : 0);
  }

 private:
  uint64_t FBusyUntil = 0;
};

}  // namespace framebrowser
