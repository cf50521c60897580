/*
 * Maps a key press to a frame command and sorts commands into groups. CommandForKey gives nothing
 * to a text field and drops the keypad modifier. It then tries the compare keys first, then the
 * Ctrl shortcuts, and then the plain keys and the arrow keys with their modifiers. IsStepCommand
 * and StopsDifferenceScan sort commands for the caller; every step command also stops a scan.
 */
#include "FrameKeys.h"

namespace framebrowser {

namespace {

// The keys the compare view adds; None for any other.
TFrameCommand CompareCommandForKey(int AKey, Qt::KeyboardModifiers AModifiers,
                                   TCompareKeys ACompare) {
  using enum TFrameCommand;
  if (ACompare == TCompareKeys::Off) return None;
  const bool plain = AModifiers == Qt::NoModifier;
  // Shift+N is the only compare key with a modifier, so it is tested before everything else is
  // limited to plain keys.
  if (AKey == Qt::Key_N && AModifiers == Qt::ShiftModifier) return PreviousDifference;
  if (!plain) return None;
  switch (AKey) {
    case Qt::Key_M:
      return NextCompareMode;
    case Qt::Key_T:
      return ToggleCompareSide;
    case Qt::Key_BracketLeft:
      return OffsetDown;
    case Qt::Key_BracketRight:
      return OffsetUp;
    case Qt::Key_N:
      return NextDifference;
    case Qt::Key_Escape:
      // Escape cancels only while a scan runs; otherwise it gives no command here or later.
      return ACompare == TCompareKeys::Scanning ? CancelScan : None;
    default:
      return None;
  }
}

}  // namespace

TFrameCommand CommandForKey(int AKey, Qt::KeyboardModifiers AModifiers, TKeyFocus AFocus,
                            TCompareKeys ACompare) {
  using enum TFrameCommand;
  if (AFocus == TKeyFocus::TextField) return None;
  // Keys of the keypad count as the same keys.
  const Qt::KeyboardModifiers modifiers = AModifiers & ~Qt::KeypadModifier;
  const bool plain = modifiers == Qt::NoModifier;
  // Compare keys come first, so with them on, plain T flips the side shown instead of toggling the
  // stream time.
  if (const TFrameCommand command = CompareCommandForKey(AKey, modifiers, ACompare);
      command != None)
    return command;
  if (modifiers == Qt::ControlModifier) {
    switch (AKey) {
      case Qt::Key_G:
        return GoTo;
      case Qt::Key_O:
        return Open;
      case Qt::Key_S:
        return Save;
      case Qt::Key_C:
        // While the log pane has a selection, Ctrl+C gives no picture copy.
        return AFocus == TKeyFocus::LogPaneSelection ? None : CopyPicture;
      case Qt::Key_T:
        return ToggleFrameStrip;
      case Qt::Key_K:
        return ToggleCompare;
      default:
        break;
    }
  }
  if (plain && AKey == Qt::Key_Period) return NextFrame;
  if (plain && AKey == Qt::Key_Comma) return PreviousFrame;
  if (plain && AKey == Qt::Key_T) return ToggleStreamTime;
  if (plain && AKey == Qt::Key_R) return ToggleUpright;
  // Ctrl+Right and Ctrl+Left find no case in the Ctrl switch and reach here, stepping by key
  // frames just as Shift does; Alt steps by anomalies, and any other combination gives nothing.
  const bool keyFrame = modifiers == Qt::ShiftModifier || modifiers == Qt::ControlModifier;
  const bool anomaly = modifiers == Qt::AltModifier;
  switch (AKey) {
    case Qt::Key_Right:
      return plain ? NextFrame : keyFrame ? NextKeyFrame : anomaly ? NextAnomaly : None;
    case Qt::Key_Left:
      return plain ? PreviousFrame : keyFrame ? PreviousKeyFrame : anomaly ? PreviousAnomaly : None;
    case Qt::Key_Home:
      return plain ? FirstFrame : None;
    case Qt::Key_End:
      return plain ? LastFrame : None;
    default:
      return None;
  }
}

// The six commands that move one step forwards or backwards.
bool IsStepCommand(TFrameCommand ACommand) {
  switch (ACommand) {
    case TFrameCommand::NextFrame:
    case TFrameCommand::PreviousFrame:
    case TFrameCommand::NextKeyFrame:
    case TFrameCommand::PreviousKeyFrame:
    case TFrameCommand::NextAnomaly:
    case TFrameCommand::PreviousAnomaly:
      return true;
    default:
      return false;
  }
}

}  // namespace framebrowser

namespace framebrowser {

// Jumps, opening a file, the compare toggle, offset changes, difference searches and cancelling
// stop a running scan, as does every step command through IsStepCommand.
bool StopsDifferenceScan(TFrameCommand ACommand) {
  switch (ACommand) {
    case TFrameCommand::FirstFrame:
    case TFrameCommand::LastFrame:
    case TFrameCommand::GoTo:
    case TFrameCommand::Open:
    case TFrameCommand::ToggleCompare:
    case TFrameCommand::OffsetDown:
    case TFrameCommand::OffsetUp:
    case TFrameCommand::NextDifference:
    case TFrameCommand::PreviousDifference:
    case TFrameCommand::CancelScan:
      return true;
    default:
      return IsStepCommand(ACommand);
  }
}

}  // namespace framebrowser
