// A program outside the Kiv tree, built against an installed Kiv: it includes every installed
// header (check-install hands them in), loads the FFmpeg libraries and calls each public call
// of the decoder once on a clip, so that a call the library does not export fails to link and
// one that misbehaves ends the program with a message.
#include <kiv/KivDecode.h>
#include <kiv/KivLog.h>
#include <kiv/KivStrings.h>
#include <kiv/KivUtilsOptions.h>

#include <cstdio>
#include <string>

namespace {

// Reports the failed step with the decoder's last error on standard error. It returns 1 so main
// can return the result directly.
int Failed(const std::string& AWhat, const kiv::TKivDecoder& ADecoder) {
  std::fprintf(stderr, "%s failed: %s\n", AWhat.c_str(), ADecoder.LastErrMsg().c_str());
  return 1;
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when a step fails and 0 when every step passes.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: KivConsumer FILE\n");
    return 2;
  }
  kiv::TKivLogger logger;
  logger.SetLogLevel(kiv::llError);
  kiv::TKivDecoder decoder;
  // Both the call's result and AVLibLoaded() must agree that the libraries are loaded before going
  // on.
  if (!decoder.LoadAVLib("") || !decoder.AVLibLoaded()) return Failed("LoadAVLib", decoder);
  // Each setter is fed its own getter's value, so both calls are linked and run without changing
  // the setting.
  decoder.SetTriggerEventInMainThread(decoder.TriggerEventInMainThread());
  decoder.SetGetLongCodecName(decoder.GetLongCodecName());
  decoder.SetOnBeforeFindStreamInfo(nullptr);
  decoder.SetUseFrameIndex(decoder.UseFrameIndex());
  decoder.SetPictureCacheBudget(decoder.PictureCacheBudget());
  decoder.SetDesireAudioChannels(decoder.DesireAudioChannels());
  decoder.SetDesireAudioSampleRate(decoder.DesireAudioSampleRate());
  decoder.SetVideoFilters(decoder.VideoFilters());
  // The value is checked again after the bitmap copy, both on the decoder and on its format
  // converter.
  decoder.SetBitmapBitsPixel(32);
  // The thread count is set through both the option string and opt_default. The codec_opts result
  // is thrown away; the call only has to link and run.
  if (!decoder.DefaultOptions("-threads 1") || !decoder.opt_default("threads", "1"))
    return Failed("options", decoder);
  (void)decoder.Options().codec_opts();
  if (!decoder.LoadFile(argv[1])) return Failed("LoadFile", decoder);

  // The file and its streams.
  const std::string report = decoder.FileInfoText();
  const kiv::TFileStreamInfo file = decoder.FileStreamInfo();
  const kiv::TVideoStreamInfo video = decoder.FirstVideoStreamInfo();
  const kiv::TAudioStreamInfo audio = decoder.FirstAudioStreamInfo();
  (void)decoder.FirstSubtitleStreamInfo();
  (void)decoder.GetVideoStreamInfos(decoder.FirstVideoStreamIndex());
  (void)decoder.GetAudioStreamInfos(decoder.FirstAudioStreamIndex());
  (void)decoder.GetSubtitleStreamInfos(-1);
  if (decoder.ProgramCount() > 0) (void)decoder.GetProgrames(0);
  const bool typed = decoder.IsVideoStream(decoder.FirstVideoStreamIndex()) &&
                     !decoder.IsAudioStream(decoder.FirstVideoStreamIndex()) &&
                     !decoder.IsSubtitleStream(decoder.FirstVideoStreamIndex());
  // The stream counts must add up, which holds only for a clip with nothing but video, audio and
  // subtitle streams. The clip must also have no subtitle stream and no forced format.
  if (report.empty() || video.Width <= 0 || !typed || decoder.FileSize() <= 0 ||
      decoder.StreamCount() !=
          decoder.VideoStreamCount() + decoder.AudioStreamCount() + decoder.SubtitleStreamCount() ||
      decoder.FileName().empty() || decoder.FormatName().empty() ||
      decoder.FormatLongName().empty() || decoder.FirstSubtitleStreamIndex() != -1 ||
      !decoder.ForceFormat().empty() || file.Duration <= 0)
    return Failed("the stream information", decoder);

  // Pictures, steps and numbers.
  if (!decoder.Decode(-1) || !decoder.Decode(-1)) return Failed("Decode", decoder);
  // After two pictures, stepping back must land on picture 0, so the first decoded picture is
  // numbered 0.
  if (!decoder.DecodePreviousFrame(-1) || decoder.FrameNumber() != 0)
    return Failed("DecodePreviousFrame", decoder);
  // Decoding video only must report drVideo and advance to picture 1.
  if (decoder.Decode(kiv::dtVideo) != kiv::drVideo || decoder.FrameNumber() != 1)
    return Failed("Decode(dtVideo)", decoder);
  if (!decoder.DecodeNextKeyFrame(-1) || !decoder.DecodePreviousKeyFrame(-1))
    return Failed("the key-frame steps", decoder);
  // An exact jump to picture 3, then DecodeAt(0) back to picture 0.
  if (!decoder.DecodeFrame(3) || decoder.FrameNumber() != 3) return Failed("DecodeFrame", decoder);
  if (!decoder.DecodeAt(0) || decoder.FrameNumber() != 0) return Failed("DecodeAt", decoder);
  if (!decoder.Seek(0) || decoder.Position() < 0 || !decoder.Decode(-1))
    return Failed("Seek", decoder);
  kiv::TFrameIndexEntry entry;
  // The index's first entry must be a key frame.
  if (!decoder.FrameIndexEntry(0, entry) || !entry.IsKeyFrame)
    return Failed("FrameIndexEntry", decoder);
  const kiv::TFrameIndexProgress progress = decoder.FrameIndexProgress();
  const AVRational timeBase = decoder.StreamTimeBase();
  // The check requires Building to be set and the stream time base to have a positive denominator.
  if (!progress.Building || timeBase.den <= 0) return Failed("the frame index", decoder);
  (void)decoder.FrameCount();
  (void)decoder.Eof();

  // Bitmaps.
  const kiv::TDIBDescriptor* dib = decoder.GetBitmapPtr();
  kiv::TBitmap bitmap;
  // Both the descriptor and its pixel pointer must be set. The copy's width must equal the current
  // frame's, and both the decoder and its converter must report 32 bits.
  if (!dib || !dib->bmBits || !decoder.CopyToBitmap(bitmap) ||
      bitmap.Width() != decoder.FrameInfo().Width || decoder.BitmapBitsPixel() != 32 ||
      decoder.FormatConverter().BitsPixel() != 32)
    return Failed("the bitmaps", decoder);

  // Audio.
  if (audio.SampleRate > 0) {
    // The audio steps run only when the first audio stream reports a sample rate. A negative
    // ReadAudio result counts as failure, while any Decode(dtBoth) result except drError passes.
    uint8_t block[4096];
    if (decoder.Decode(kiv::dtBoth) == kiv::drError || !decoder.DecodeAudio(-1) ||
        decoder.ReadAudio(block, sizeof block, -1) < 0 || !decoder.WaveInfo().Ready)
      return Failed("audio", decoder);
    decoder.ResetAudioResampler();
  }

  // These calls are made once so they link and run; none of their results are checked.
  decoder.Interrupt();
  decoder.RefreshFileInfo();
  decoder.CloseFile();
  decoder.UnloadAVLib();
  std::printf("%dx%d %d bits, %s\n", dib->bmWidth, dib->bmHeight, int(dib->bmBitsPixel),
              kiv::Format("%d streams", decoder.StreamCount()).c_str());
  return 0;
}
