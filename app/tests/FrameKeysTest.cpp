/*
 * Checks the key map and the repeat gate. CommandForKey turns a key, its modifiers, the kind of
 * widget with the focus and, where given, the compare view's state into a command, and None means
 * the key is left to the widget. TRepeatGate decides whether a key event is let through, given
 * when the last step started and how long it ran. IsStepCommand and StopsDifferenceScan sort
 * commands into groups, and the last two tests list every command on one side or the other.
 */
#include "FrameKeys.h"

#include <gtest/gtest.h>

using namespace framebrowser;

namespace {

// The rules these cases show: a text field keeps every key; the log pane passes keys on, except
// that with a selection it keeps Ctrl+C to copy the text; the keypad modifier is ignored; Shift or
// Ctrl on an arrow moves by key frame and Alt by anomaly; any two of Shift, Ctrl and Alt together
// give None.
TEST(FrameKeysTest, MapsKeysToCommandsByTheFocusedWidget) {
  using enum TFrameCommand;
  using F = TKeyFocus;
  // Modifiers combine with |, so alt | keypad is one value of Qt::KeyboardModifiers, just as a
  // real key event carries it.
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier,
                              ctrl = Qt::ControlModifier, alt = Qt::AltModifier,
                              keypad = Qt::KeypadModifier;
  // Name is only printed when a case fails, so that the failing key can be found among the many.
  struct {
    const char* Name;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    TKeyFocus Focus;
    TFrameCommand Command;
  } const cases[] = {
      {". steps on", Qt::Key_Period, none, F::Other, NextFrame},
      {", steps back", Qt::Key_Comma, none, F::Other, PreviousFrame},
      {". also in the log pane", Qt::Key_Period, none, F::LogPane, NextFrame},
      {"keypad .", Qt::Key_Period, keypad, F::Other, NextFrame},
      {"Right", Qt::Key_Right, none, F::Other, NextFrame},
      {"Left", Qt::Key_Left, none, F::Other, PreviousFrame},
      {"keypad Right", Qt::Key_Right, keypad, F::Other, NextFrame},
      {"Shift+Right", Qt::Key_Right, shift, F::Other, NextKeyFrame},
      {"Shift+Left", Qt::Key_Left, shift, F::Other, PreviousKeyFrame},
      {"Ctrl+Right", Qt::Key_Right, ctrl, F::Other, NextKeyFrame},
      {"Ctrl+Left", Qt::Key_Left, ctrl, F::Other, PreviousKeyFrame},
      {"Alt+Right", Qt::Key_Right, alt, F::Other, NextAnomaly},
      {"Alt+Left", Qt::Key_Left, alt, F::Other, PreviousAnomaly},
      {"keypad Alt+Right", Qt::Key_Right, alt | keypad, F::Other, NextAnomaly},
      {"Alt+Left from the log pane", Qt::Key_Left, alt, F::LogPane, PreviousAnomaly},
      {"Alt+Right in a text field", Qt::Key_Right, alt, F::TextField, None},
      {"Alt+Shift+Right is not ours", Qt::Key_Right, alt | shift, F::Other, None},
      {"Alt+Home is not ours", Qt::Key_Home, alt, F::Other, None},
      {"Ctrl+Shift+Right is not ours", Qt::Key_Right, ctrl | shift, F::Other, None},
      {"Home", Qt::Key_Home, none, F::Other, FirstFrame},
      {"End", Qt::Key_End, none, F::Other, LastFrame},
      {"Ctrl+G", Qt::Key_G, ctrl, F::Other, GoTo},
      {"Ctrl+O", Qt::Key_O, ctrl, F::Other, Open},
      {"Ctrl+S", Qt::Key_S, ctrl, F::Other, Save},
      {"Ctrl+C", Qt::Key_C, ctrl, F::Other, CopyPicture},
      {"a plain letter", Qt::Key_G, none, F::Other, None},
      {"Right steps from the read-only log pane", Qt::Key_Right, none, F::LogPane, NextFrame},
      {"Shift+Left from the log pane", Qt::Key_Left, shift, F::LogPane, PreviousKeyFrame},
      {"Home from the log pane", Qt::Key_Home, none, F::LogPane, FirstFrame},
      {"T shows the stream's time", Qt::Key_T, none, F::Other, ToggleStreamTime},
      {"Ctrl+T shows or hides the strip", Qt::Key_T, ctrl, F::Other, ToggleFrameStrip},
      {"Ctrl+T from the log pane", Qt::Key_T, ctrl, F::LogPane, ToggleFrameStrip},
      {"Ctrl+T in a text field", Qt::Key_T, ctrl, F::TextField, None},
      {"Alt+T is not ours", Qt::Key_T, alt, F::Other, None},
      {"T types into a text field", Qt::Key_T, none, F::TextField, None},
      {"R shows turned pictures upright or as stored", Qt::Key_R, none, F::Other, ToggleUpright},
      {"R types into a text field", Qt::Key_R, none, F::TextField, None},
      {"Ctrl+G from the log pane", Qt::Key_G, ctrl, F::LogPane, GoTo},
      {"Ctrl+C copies the picture from the log pane", Qt::Key_C, ctrl, F::LogPane, CopyPicture},
      {"Ctrl+C copies selected log text", Qt::Key_C, ctrl, F::LogPaneSelection, None},
      {". types into a text field", Qt::Key_Period, none, F::TextField, None},
      {"Right in a text field", Qt::Key_Right, none, F::TextField, None},
      {"Ctrl+G in a text field", Qt::Key_G, ctrl, F::TextField, None},
  };
  // The three-argument call leaves out the compare state, so these cases show what the keys do
  // with no compare view.
  for (const auto& c : cases)
    EXPECT_EQ(CommandForKey(c.Key, c.Modifiers, c.Focus), c.Command) << c.Name;
}

// StepDone(start, duration) marks the time when a step ended. A repeat stamped earlier than that
// is dropped, and a fresh press is let through at any time.
TEST(FrameKeysTest, RepeatsSentWhileAStepRanAreDropped) {
  TRepeatGate gate;
  // With no step recorded there is no end time, so even a repeat gets through.
  EXPECT_TRUE(gate.Admit(true, 0)) << "nothing ran yet";
  // A step started by the press at 1000 ms ran for 300 ms: the keyboard's repeats at 1030,
  // 1060, ... waited in the queue meanwhile.
  gate.StepDone(1000, 300);
  // 1000 + 300 = 1300 is when the step ended, so repeats stamped 1030 and 1299 were sent while it
  // ran.
  EXPECT_FALSE(gate.Admit(true, 1030));
  EXPECT_FALSE(gate.Admit(true, 1299));
  EXPECT_TRUE(gate.Admit(true, 1300)) << "sent after the step ended";
  EXPECT_TRUE(gate.Admit(false, 1030)) << "a fresh press always counts";
  // The duration of -5 counts as zero, so the end is 1300 and a repeat stamped 1300 gets through.
  gate.StepDone(1300, -5);
  EXPECT_TRUE(gate.Admit(true, 1300)) << "a clock going back counts as no time";
}

// Only the six moves by one picture, key frame or anomaly count as steps. Jumps such as
// FirstFrame, LastFrame and GoTo do not, and neither do the file and picture commands.
TEST(FrameKeysTest, OnlyFrameMovesAreSteps) {
  using enum TFrameCommand;
  for (TFrameCommand c :
       {NextFrame, PreviousFrame, NextKeyFrame, PreviousKeyFrame, NextAnomaly, PreviousAnomaly})
    EXPECT_TRUE(IsStepCommand(c));
  for (TFrameCommand c :
       {None, FirstFrame, LastFrame, GoTo, Open, Save, CopyPicture, ToggleFrameStrip})
    EXPECT_FALSE(IsStepCommand(c));
}

// The compare view's keys act only while comparing, T changes its meaning there, Escape stops
// only a running search, and a text field keeps them all.
TEST(FrameKeysTest, TheCompareViewsKeysActOnlyWhileComparing) {
  using enum TFrameCommand;
  using F = TKeyFocus;
  using C = TCompareKeys;
  // Without a keypad constant here: none of these cases uses the keypad.
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier,
                              ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
  struct {
    const char* Name;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    TKeyFocus Focus;
    // There are three states: Off, On, and Scanning while a search for a difference runs. Scanning
    // acts like On for M, T, N and the arrows, and it is the only state in which Escape gives
    // CancelScan.
    TCompareKeys Compare;
    TFrameCommand Command;
  } const cases[] = {
      {"Ctrl+K opens the compare view", Qt::Key_K, ctrl, F::Other, C::Off, ToggleCompare},
      {"Ctrl+K leaves it", Qt::Key_K, ctrl, F::Other, C::On, ToggleCompare},
      {"Ctrl+K from the log pane", Qt::Key_K, ctrl, F::LogPane, C::Off, ToggleCompare},
      {"Ctrl+K in a text field", Qt::Key_K, ctrl, F::TextField, C::On, None},
      {"plain K is not ours", Qt::Key_K, none, F::Other, C::On, None},
      {"M cycles the modes", Qt::Key_M, none, F::Other, C::On, NextCompareMode},
      {"M outside the compare view", Qt::Key_M, none, F::Other, C::Off, None},
      {"T shows A or B alone", Qt::Key_T, none, F::Other, C::On, ToggleCompareSide},
      {"T while scanning", Qt::Key_T, none, F::LogPane, C::Scanning, ToggleCompareSide},
      {"T outside keeps the stream's time", Qt::Key_T, none, F::Other, C::Off, ToggleStreamTime},
      {"Ctrl+T still the strip", Qt::Key_T, ctrl, F::Other, C::On, ToggleFrameStrip},
      {"[ lowers the offset", Qt::Key_BracketLeft, none, F::Other, C::On, OffsetDown},
      {"] raises it", Qt::Key_BracketRight, none, F::Other, C::On, OffsetUp},
      {"] outside", Qt::Key_BracketRight, none, F::Other, C::Off, None},
      {"N: next difference", Qt::Key_N, none, F::Other, C::On, NextDifference},
      {"Shift+N: previous difference", Qt::Key_N, shift, F::Other, C::On, PreviousDifference},
      {"N while scanning starts anew", Qt::Key_N, none, F::Other, C::Scanning, NextDifference},
      {"Alt+N is not ours", Qt::Key_N, alt, F::Other, C::On, None},
      {"N outside", Qt::Key_N, none, F::Other, C::Off, None},
      {"N in a text field", Qt::Key_N, none, F::TextField, C::On, None},
      {"Escape stops a search", Qt::Key_Escape, none, F::Other, C::Scanning, CancelScan},
      {"Escape without one is left alone", Qt::Key_Escape, none, F::Other, C::On, None},
      {"Right still steps", Qt::Key_Right, none, F::Other, C::On, NextFrame},
      {"Shift+Right still a key frame", Qt::Key_Right, shift, F::Other, C::Scanning, NextKeyFrame},
      {"Ctrl+S still saves", Qt::Key_S, ctrl, F::Other, C::On, Save},
  };
  // The four-argument call shows the same keys in each compare state. T gives ToggleCompareSide in
  // the compare view and ToggleStreamTime outside it.
  for (const auto& c : cases)
    EXPECT_EQ(CommandForKey(c.Key, c.Modifiers, c.Focus, c.Compare), c.Command) << c.Name;
}

// Every command that moves the pair, changes the offset, opens a file or leaves the view stops a
// running search. So do NextDifference, PreviousDifference and CancelScan.
TEST(FrameKeysTest, WhatMovesThePairStopsTheSearch) {
  using enum TFrameCommand;
  for (TFrameCommand c :
       {NextFrame, PreviousKeyFrame, PreviousAnomaly, FirstFrame, LastFrame, GoTo, Open,
        ToggleCompare, OffsetDown, OffsetUp, NextDifference, PreviousDifference, CancelScan})
    EXPECT_TRUE(StopsDifferenceScan(c)) << int(c);
  // These commands change only how things are shown, or copy or save, so a running search goes on
  // through them.
  for (TFrameCommand c : {None, Save, CopyPicture, ToggleStreamTime, ToggleUpright,
                          ToggleFrameStrip, NextCompareMode, ToggleCompareSide})
    EXPECT_FALSE(StopsDifferenceScan(c)) << int(c);
}

}  // namespace
