/*
 * Answers queries about the open file: file-level times and tags, records for audio, video and
 * subtitle streams, program records, stream type checks and format names. Every public call passes
 * CheckFileLoaded first. Without a file it logs a warning and the call returns an empty or default
 * value. StreamForInfo resolves the caller's index, where a negative value means the first stream
 * of the type, then checks its range and type. FillCommon and FillTimes fill the fields shared by
 * audio and video records, with times both in the stream base and in microseconds.
 */
#include "KivAVCompat.h"
#include "KivDecode.h"
#include "KivDecodeInternal.h"
#include "KivUtils.h"

namespace kiv {

namespace {

constexpr AVRational MicrosecondBase{1, AV_TIME_BASE};

// Accepts only text that stoi consumes entirely: "2004" gives 2004, while "2004-05", "" (stoi
// throws) and out-of-range numbers all give 0.
int32_t WholeNumber(const std::string& AText) {
  try {
    size_t used = 0;
    int value = std::stoi(AText, &used);
    return used == AText.size() ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A zero denominator would make every later rescaling divide by zero; the repair stays in the
// stream for every later user.
void RepairTimeBase(AVStream* AStream) {
  // A denominator of 0 is replaced by the numerator, or by 1 when that is 0 too: 1/0 becomes 1/1
  // and 0/0 becomes 0/1.
  if (AStream->time_base.den == 0)
    AStream->time_base.den = AStream->time_base.num != 0 ? AStream->time_base.num : 1;
}

template <typename TRecord>
void FillTimes(TRecord& ARecord, AVStream* AStream) {
  // Repairs the time base first, because both rescalings below divide by it.
  RepairTimeBase(AStream);
  ARecord.StartTime = AStream->start_time;
  // Scaled fields are set only for known times; otherwise they keep the record's defaults.
  if (ARecord.StartTime != AV_NOPTS_VALUE)
    ARecord.StartTimeScaled =
        av::av_rescale_q(ARecord.StartTime, AStream->time_base, MicrosecondBase);
  ARecord.Duration = AStream->duration;
  if (ARecord.Duration != AV_NOPTS_VALUE)
    ARecord.DurationScaled =
        av::av_rescale_q(ARecord.Duration, AStream->time_base, MicrosecondBase);
}

}  // namespace

bool TCustomDecoder::CheckFileLoaded() {
  if (FFileHandle) return true;
  ReportError(AV_LOG_WARNING, "file not loaded.");
  return false;
}

std::string TCustomDecoder::StreamCodecName(const AVStream* AStream) const {
  return GetCodecName(AStream->codecpar, false, FGetLongCodecName);
}

template <typename TRecord>
void TCustomDecoder::FillCommon(TRecord& ARecord, AVStream* AStream) const {
  ARecord.Language = DictValue(AStream->metadata, "language", "");
  ARecord.CodecName = StreamCodecName(AStream);
  FillTimes(ARecord, AStream);
  // The 64-bit bitrate is narrowed to int32_t.
  ARecord.BitRate = int32_t(AStream->codecpar->bit_rate);
}

TFileStreamInfo TCustomDecoder::FileStreamInfo() {
  TFileStreamInfo info;
  if (!CheckFileLoaded()) return info;
  AVDictionary* meta = FFileHandle->metadata;
  info.StartTime = FFileHandle->start_time;
  // An unknown duration becomes -1, while StartTime is copied as is and may be AV_NOPTS_VALUE.
  info.Duration = FFileHandle->duration == AV_NOPTS_VALUE ? -1 : FFileHandle->duration;
  info.BitRate = int32_t(FFileHandle->bit_rate);
  // Year and track tags that are not whole numbers give 0.
  info.Year = WholeNumber(DictValue(meta, "year", ""));
  info.Track = WholeNumber(DictValue(meta, "track", ""));
  info.Title = DictValue(meta, "title", "");
  info.Author = DictValue(meta, "author", "");
  info.Copyright = DictValue(meta, "copyright", "");
  info.Comment = DictValue(meta, "comment", "");
  info.Album = DictValue(meta, "album", "");
  info.Genre = DictValue(meta, "genre", "");
  return info;
}

AVStream* TCustomDecoder::StreamForInfo(int32_t& Index, AVMediaType AType, int32_t AFirstIndex,
                                        const char* ATypeName) {
  if (!CheckFileLoaded()) return nullptr;
  // Index is a reference, so a negative value is replaced by the first stream of the type. If
  // there is none, it is an error.
  if (Index < 0) {
    Index = AFirstIndex;
    if (Index < 0) {
      ReportErrorFmt(AV_LOG_ERROR, "no %s stream.", ATypeName);
      return nullptr;
    }
  } else if (Index >= int32_t(FFileHandle->nb_streams)) {
    ReportErrorFmt(AV_LOG_ERROR, "stream index #%d is invalid.", Index);
    return nullptr;
  }
  AVStream* stream = FFileHandle->streams[Index];
  // The index must name a stream of the requested type; otherwise an error is reported and nullptr
  // returned.
  if (stream->codecpar->codec_type != AType) {
    ReportErrorFmt(AV_LOG_ERROR, "stream #%d is not %s stream.", Index, ATypeName);
    return nullptr;
  }
  return stream;
}

TAudioStreamInfo TCustomDecoder::GetAudioStreamInfos(int32_t Index) {
  TAudioStreamInfo info;
  AVStream* stream = StreamForInfo(Index, AVMEDIA_TYPE_AUDIO, FFirstAudioStreamIndex, "audio");
  if (!stream) return info;
  FillCommon(info, stream);
  const AVCodecParameters* par = stream->codecpar;
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = AVSampleFormat(par->format);
  return info;
}

TVideoStreamInfo TCustomDecoder::GetVideoStreamInfos(int32_t Index) {
  TVideoStreamInfo info;
  AVStream* stream = StreamForInfo(Index, AVMEDIA_TYPE_VIDEO, FFirstVideoStreamIndex, "video");
  if (!stream) return info;
  FillCommon(info, stream);
  const AVCodecParameters* par = stream->codecpar;
  info.Height = par->height;
  info.Width = par->width;
  // The stream's own SAR takes precedence, and the codec's is used when the stream leaves it at 0.
  info.SAR =
      stream->sample_aspect_ratio.num != 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
  info.SampleAspectRatio = float(double(info.SAR.num) / double(info.SAR.den));
  // DAR is computed only with a known SAR. For example, 1440x1080 with SAR 4:3 gives 5760:4320,
  // which reduces to 4:3.
  if (info.SAR.num != 0) {
    av::av_reduce(&info.DAR.num, &info.DAR.den, Product32(par->width, info.SAR.num),
                  Product32(par->height, info.SAR.den), 1024 * 1024);
    info.DisplayAspectRatio = float(double(info.DAR.num) / double(info.DAR.den));
  }
  info.PixFmt = AVPixelFormat(par->format);
  // Takes the average frame rate, or the real base rate when the average is unknown.
  info.FrameRate = stream->avg_frame_rate.num != 0 && stream->avg_frame_rate.den != 0
                       ? stream->avg_frame_rate
                       : stream->r_frame_rate;
  info.Orientation = OrientationFromMatrix(StreamDisplayMatrix(stream));
  return info;
}

TSubtitleStreamInfo TCustomDecoder::GetSubtitleStreamInfos(int32_t Index) {
  TSubtitleStreamInfo info;
  AVStream* stream =
      StreamForInfo(Index, AVMEDIA_TYPE_SUBTITLE, FFirstSubtitleStreamIndex, "subtitle");
  if (!stream) return info;
  info.Language = DictValue(stream->metadata, "language", "");
  info.CodecName = StreamCodecName(stream);
  // SubFormat becomes 0 for bitmap subtitles and 1 for text ones. It keeps the record default when
  // the codec has no descriptor or neither property.
  if (const AVCodecDescriptor* desc = av::avcodec_descriptor_get(stream->codecpar->codec_id)) {
    if (desc->props & AV_CODEC_PROP_BITMAP_SUB)
      info.SubFormat = 0;
    else if (desc->props & AV_CODEC_PROP_TEXT_SUB)
      info.SubFormat = 1;
  }
  return info;
}

TAVProgram TCustomDecoder::GetProgrames(int32_t Index) {
  TAVProgram program{};
  // These defaults are returned on every failure, so an id of -1 marks a failed call.
  program.id = -1;
  program.flags = -1;
  program.discard = AVDISCARD_NONE;
  program.stream_index = nullptr;
  program.nb_stream_indexes = 0;
  // CheckFileLoaded has already reported the missing file.
  if (!CheckFileLoaded()) {
  } else if (FFileHandle->nb_programs == 0) {
    ReportError(AV_LOG_ERROR, "no program found.");
  } else if (Index < 0 || Index >= int32_t(FFileHandle->nb_programs)) {
    ReportErrorFmt(AV_LOG_ERROR, "program index #%d is invalid.", Index);
  } else {
    // The struct is copied by value, so stream_index still points at the library's array for that
    // program.
    program = *FFileHandle->programs[Index];
  }
  return program;
}

bool TCustomDecoder::StreamTypeIs(int32_t AStreamIndex, AVMediaType AType) {
  if (!CheckFileLoaded()) return false;
  // An index out of range is reported and answers false for every type.
  if (AStreamIndex < 0 || AStreamIndex >= int32_t(FFileHandle->nb_streams)) {
    ReportErrorFmt(AV_LOG_ERROR, "stream index #%d is invalid.", AStreamIndex);
    return false;
  }
  return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == AType;
}

bool TCustomDecoder::IsAudioStream(int32_t AStreamIndex) {
  return StreamTypeIs(AStreamIndex, AVMEDIA_TYPE_AUDIO);
}
bool TCustomDecoder::IsVideoStream(int32_t AStreamIndex) {
  return StreamTypeIs(AStreamIndex, AVMEDIA_TYPE_VIDEO);
}
bool TCustomDecoder::IsSubtitleStream(int32_t AStreamIndex) {
  return StreamTypeIs(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

TPathFileName TCustomDecoder::FileName() {
  if (!CheckFileLoaded()) return {};
  return FFileHandle->url ? DecodeFileName(FFileHandle->url) : TPathFileName();
}

std::string TCustomDecoder::FormatName() {
  if (!CheckFileLoaded()) return {};
  // A missing input format or name gives an empty string.
  return FFileHandle->iformat && FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
}

std::string TCustomDecoder::FormatLongName() {
  if (!CheckFileLoaded()) return {};
  return FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name
                                                                 : "";
}

}  // namespace kiv
