/*
 * Routes library options by name into per-library dictionaries, parses a command-line style
 * argument list against an option table, and builds per-stream codec option sets. opt_default
 * checks a name against the codec, format, scaler and resampler classes in turn; only the scaler
 * and resampler try the value before storing it. parse_options takes table options into the global
 * or file group of the parse context and hands any other option, with its next argument, to
 * opt_default. On success finish_options moves the accumulated dictionaries into the file group
 * and starts new ones, so init_parse_context must come before parse_options and
 * uninit_parse_context frees both.
 */
#include "KivUtilsOptions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "AVCodecStubs.h"
#include "AVFormatStubs.h"
#include "AVUtilStubs.h"
#include "KivAVPtr.h"
#include "KivLog.h"
#include "SwResampleStubs.h"
#include "SwScaleStubs.h"

namespace kiv {

namespace {

// The lookups pass a class rather than an object, so every search needs AV_OPT_SEARCH_FAKE_OBJ;
// the children bit also reaches classes nested under it.
constexpr int BothSearches = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;

// An option whose own flags are 0 counts as unknown.
const AVOption* find_av_option(const AVClass* AClass, const char* AName, int AOptFlags,
                               int ASearchFlags) {
  // The address of the class pointer stands in for an object, which the fake-object search flag
  // allows.
  const AVOption* option = av::av_opt_find(&AClass, AName, nullptr, AOptFlags, ASearchFlags);
  return option && option->flags != 0 ? option : nullptr;
}

// "+flag" and "-flag" for a flag option add to or remove from what was set before.
int dict_append_flag(const AVOption* AOption, const char* AValue) {
  // With AV_DICT_APPEND the dictionary concatenates values, so "+a" followed by "-b" on one flag
  // option is stored as "+a-b" and both changes apply.
  return AOption->type == AV_OPT_TYPE_FLAGS && (AValue[0] == '-' || AValue[0] == '+')
             ? AV_DICT_APPEND
             : 0;
}

// Picture dimensions and formats are set elsewhere, so these names are refused even when the
// scaler accepts the value.
bool IsSwsGeometryOption(const char* AName) {
  static constexpr const char* names[] = {"srcw", "srch",       "dstw",
                                          "dsth", "src_format", "dst_format"};
  return std::any_of(std::begin(names), std::end(names),
                     [&](const char* name) { return std::strcmp(AName, name) == 0; });
}

// Tries the value on a scratch context of the scaler or resampler.
template <typename TContextPtr>
int TryOnScratchContext(TContextPtr AContext, const char* AName, const char* AValue) {
  // A failed allocation counts as ENOMEM; the context is taken by value, so it lives only for this
  // call.
  if (!AContext) return AVERROR(ENOMEM);
  return av::av_opt_set(AContext.get(), AName, AValue, 0);
}

// "debug" asks for the libraries' debug output: the process logger lets it through.
void RaiseLogLevelToDebug() { CurrentLogger().SetLogLevel(llDebug); }

}  // namespace

// Frees the five store dictionaries through uninit_opts.
TKivOptions::~TKivOptions() { uninit_opts(); }

void TKivOptions::Replace(AVDictionary*& AField, AVDictionary* AValue) {
  // Assigning the held dictionary again keeps it; without a loaded av_dict_free nothing is freed.
  if (AField != AValue && AField && av::av_dict_free) av::av_dict_free(&AField);
  AField = AValue;
}

void TKivOptions::init_opts() {
  // Freeing first keeps earlier dictionaries from leaking; the new scaler dictionary then starts
  // with bicubic flags.
  uninit_opts();
  av::av_dict_set(&Fsws_dict, "flags", "bicubic", 0);
}

void TKivOptions::uninit_opts() {
  // When the library is not loaded nothing can be freed; av_dict_free also sets each field back to
  // null.
  if (!av::av_dict_free) return;
  for (AVDictionary** dict : {&Fswr_opts, &Fsws_dict, &Fformat_opts, &Fcodec_opts, &Fresample_opts})
    av::av_dict_free(dict);
}

int32_t TKivOptions::opt_default(const std::string& opt, const std::string& arg) {
  return opt_default(opt.c_str(), arg.c_str());
}

int32_t TKivOptions::opt_default(const char* opt, const char* arg) {
  // The log level rises before the lookup, so it happens even when no component then takes the
  // option.
  if (std::strcmp(opt, "debug") == 0 || std::strcmp(opt, "fdebug") == 0) RaiseLogLevelToDebug();

  // The codec lookup ignores a stream specifier: for "b:v:0" the colon is at 1, length is 1 and
  // two bytes are copied, giving "b"; names over 127 characters are cut to fit.
  char opt_stripped[128];
  const char* colon = std::strchr(opt, ':');
  size_t length = colon ? size_t(colon - opt) : std::strlen(opt);
  av::av_strlcpy(opt_stripped, opt, std::min(sizeof opt_stripped, length + 1));

  bool consumed = false;
  const AVOption* o;
  const AVClass* codecClass = av::avcodec_get_class();
  // A media prefix is tried second: "vb" is looked up as "b" on the class itself. The entry is
  // stored under the full name so stream_codec_opts can apply the specifier or prefix later.
  if ((o = find_av_option(codecClass, opt_stripped, 0, BothSearches)) ||
      ((opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's') &&
       (o = find_av_option(codecClass, opt + 1, 0, AV_OPT_SEARCH_FAKE_OBJ)))) {
    av::av_dict_set(&Fcodec_opts, opt, arg, dict_append_flag(o, arg));
    consumed = true;
  }
  // The format class is searched with the full name, and an option may land in both the codec and
  // the format dictionary.
  if ((o = find_av_option(av::avformat_get_class(), opt, 0, BothSearches))) {
    av::av_dict_set(&Fformat_opts, opt, arg, dict_append_flag(o, arg));
    if (consumed)
      av::av_log(nullptr, AV_LOG_VERBOSE, "Routing option \"%s\" to both codec and muxer layer\n",
                 opt);
    consumed = true;
  }
  // The scaler and resampler are consulted only when neither codec nor format took the option.
  if (!consumed && (o = find_av_option(av::sws_get_class(), opt, 0, BothSearches))) {
    int ret = TryOnScratchContext(TSwsContextPtr(av::sws_alloc_context()), opt, arg);
    // The geometry test follows the trial, so a geometry name is refused whatever the trial
    // returned.
    if (IsSwsGeometryOption(opt)) {
      av::av_log(nullptr, AV_LOG_ERROR,
                 "Directly using swscale dimensions/format options is not supported, please "
                 "use the -s or -pix_fmt options\n");
      return AVERROR(EINVAL);
    }
    if (ret < 0) {
      av::av_log(nullptr, AV_LOG_ERROR, "Error setting option \"%s\"\n", opt);
      return ret;
    }
    av::av_dict_set(&Fsws_dict, opt, arg, dict_append_flag(o, arg));
    consumed = true;
  }
  if (!consumed && (o = find_av_option(av::swr_get_class(), opt, 0, BothSearches))) {
    int ret = TryOnScratchContext(TSwrContextPtr(av::swr_alloc()), opt, arg);
    if (ret < 0) {
      av::av_log(nullptr, AV_LOG_ERROR, "Error setting option \"%s\"\n", opt);
      return ret;
    }
    av::av_dict_set(&Fswr_opts, opt, arg, dict_append_flag(o, arg));
    consumed = true;
  }
  // The distinct not-found code lets parse_options tell an unknown name from a known option with a
  // bad value.
  return consumed ? 0 : AVERROR_OPTION_NOT_FOUND;
}

int32_t TKivOptions::FetchSwsFlags() {
  AVDictionaryEntry* entry = av::av_dict_get(Fsws_dict, "sws_flags", nullptr, 0);
  // Without a "sws_flags" entry Fsws_flags stays as it is and the call succeeds.
  if (!entry) return 0;
  // The evaluation logs its complaints with the object as context, so it gets a real scaler
  // context rather than the bare class, which a log callback would read past.
  TSwsContextPtr scaler(av::sws_alloc_context());
  if (!scaler) return AVERROR(ENOMEM);
  const AVOption* option = av::av_opt_find(scaler.get(), "sws_flags", nullptr, 0, 0);
  int flags = 0;
  // The entry's text is evaluated as a flag expression into bits; a failure leaves Fsws_flags
  // unchanged.
  int ret = option ? av::av_opt_eval_flags(scaler.get(), option, entry->value, &flags)
                   : AVERROR_OPTION_NOT_FOUND;
  if (ret < 0) {
    av::av_log(nullptr, AV_LOG_ERROR, "av_opt_eval_flags() failed");
    return ret;
  }
  Fsws_flags = uint32_t(flags);
  return 0;
}

// Compares only the part before the first colon and requires equal lengths, so "map:0" finds "map"
// but "b" does not find "bf"; when nothing matches it returns the terminating row, which callers
// test by its null name.
POptionDef find_option_def(POptionDef AOptions, const char* AName) {
  const char* colon = std::strchr(AName, ':');
  size_t length = colon ? size_t(colon - AName) : std::strlen(AName);
  POptionDef po = AOptions;
  for (; po->name; ++po)
    if (std::strncmp(AName, po->name, length) == 0 && std::strlen(po->name) == length) break;
  return po;
}

void* grow_opts_array(void* AArray, int32_t AElemSize, int32_t& ACount, int32_t ANewCount) {
  // The overflow check comes before any allocation; for 24-byte elements the limit is INT_MAX / 24
  // elements.
  if (ANewCount >= INT_MAX / AElemSize) throw EOptionError("Array too big.");
  // Never shrinks: a count already at least ANewCount returns the array untouched.
  if (ACount >= ANewCount) return AArray;
  auto* grown = static_cast<uint8_t*>(av::av_realloc_array(AArray, ANewCount, AElemSize));
  if (!grown) throw EOptionError("Could not alloc buffer.");
  // Only the new tail is zeroed: growing 24-byte elements from 2 to 3 clears bytes 48 to 71.
  std::memset(grown + size_t(ACount) * AElemSize, 0, size_t(ANewCount - ACount) * AElemSize);
  ACount = ANewCount;
  return grown;
}

void TKivOptions::add_option(POptionDef po, const char* key, const char* val) {
  // Options flagged as offset, per-stream or per-file go to the file group, the rest to the global
  // group.
  TOptionGroup& group =
      (po->flags & (OPT_OFFSET | OPT_SPEC | OPT_PERFILE)) ? Foctx.file_opts : Foctx.global_opts;
  // The count is copied because grow_opts_array raises it; nb_opts keeps the old value until the
  // new slot at that index is written.
  int32_t count = group.nb_opts;
  group.opts = static_cast<POption>(
      grow_opts_array(group.opts, int32_t(sizeof(TOption)), count, group.nb_opts + 1));
  group.opts[group.nb_opts] = TOption{po, key, val};
  group.nb_opts = count;
}

void TKivOptions::finish_options() {
  // The file group must not already hold dictionaries, so this runs once per parse context.
  TOptionGroup& file = Foctx.file_opts;
  KivAssert(!file.sws_dict && !file.swr_opts && !file.codec_opts && !file.format_opts &&
                !file.resample_opts,
            "KivUtils");
  // Ownership moves to the file group; init_opts then gives the store new dictionaries.
  file.sws_dict = std::exchange(Fsws_dict, nullptr);
  file.swr_opts = std::exchange(Fswr_opts, nullptr);
  file.codec_opts = std::exchange(Fcodec_opts, nullptr);
  file.format_opts = std::exchange(Fformat_opts, nullptr);
  file.resample_opts = std::exchange(Fresample_opts, nullptr);
  init_opts();
}

void TKivOptions::init_parse_context() {
  // The previous context's arrays and dictionaries are freed before it is zeroed, since zeroing
  // would lose them.
  uninit_parse_context();
  Foctx = TOptionParseContext{};
  init_opts();
}

void TKivOptions::uninit_parse_context() {
  TOptionGroup& file = Foctx.file_opts;
  av::av_freep(&file.opts);
  file.nb_opts = 0;
  for (AVDictionary** dict :
       {&file.codec_opts, &file.format_opts, &file.resample_opts, &file.sws_dict, &file.swr_opts})
    av::av_dict_free(dict);
  av::av_freep(&Foctx.global_opts.opts);
  Foctx.global_opts.nb_opts = 0;
  uninit_opts();
}

int32_t TKivOptions::parse_options(void* /*optctx*/, int32_t argc, char** argv, POptionDef options,
                                   const std::string& /*inout*/, bool AReturnOnInvalidOption) {
  KivAssert(options != nullptr, "KivUtils");  // a table ends with a row whose name is null
  av::av_log(nullptr, AV_LOG_DEBUG, "Parsing the options.\n");
  int32_t index = 0;
  while (index < argc) {
    const char* argument = argv[index++];
    av::av_log(nullptr, AV_LOG_DEBUG, "Reading option \"%s\" ... ", argument);

    // An argument without a leading dash, or a bare "-", either ends the parse or is logged and
    // skipped.
    if (argument[0] != '-' || argument[1] == '\0') {
      if (AReturnOnInvalidOption) {
        if (argument[0])
          av::av_log(nullptr, AV_LOG_ERROR, "Failed to parse options on \"%s\"\n", argument);
        else
          av::av_log(nullptr, AV_LOG_ERROR, "Failed to parse options\n");
        return AVERROR(EINVAL);
      }
      if (argument[0])
        av::av_log(nullptr, AV_LOG_ERROR,
                   "Invalid option \"%s\" found while parsing options, ignore\n", argument);
      else
        av::av_log(nullptr, AV_LOG_ERROR, "Invalid option found while parsing options, ignore\n");
      continue;
    }

    const char* name = argument + 1;
    POptionDef po = find_option_def(options, name);
    if (po->name) {
      // An option that takes no argument is stored with "1".
      const char* value = "1";
      if (po->flags & OPT_HAS_ARG) {
        // The argument is the next item; an option at the end of the list fails with EINVAL.
        value = index < argc ? argv[index] : nullptr;
        if (!value) {
          av::av_log(nullptr, AV_LOG_ERROR, "Missing argument for option \"%s\".\n", name);
          return AVERROR(EINVAL);
        }
        ++index;
      }
      // The key keeps any specifier and both texts point into argv, which must outlive the parse
      // context.
      add_option(po, name, value);
      av::av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument \"%s\".\n",
                 po->name, po->help, value);
      continue;
    }

    // An option not in the table is tried as a library option with the next item as its value,
    // which is consumed only on success.
    const char* next = index < argc ? argv[index] : nullptr;
    if (next) {
      int32_t r = opt_default(name, next);
      if (r >= 0) {
        av::av_log(nullptr, AV_LOG_DEBUG, "matched as AVOption \"%s\" with argument \"%s\".\n",
                   name, next);
        ++index;
        continue;
      }
      // A known library option with a bad value stops the parse; a not-found result falls through
      // to the "no" form.
      if (r != AVERROR_OPTION_NOT_FOUND) {
        av::av_log(nullptr, AV_LOG_ERROR, "Error parsing option \"%s\" with argument \"%s\".\n",
                   name, next);
        return r;
      }
    }

    // "-nofoo" for a boolean table option "foo" is stored as key "nofoo" with value "0".
    if (name[0] == 'n' && name[1] == 'o') {
      po = find_option_def(options, name + 2);
      if (po->name && (po->flags & OPT_BOOL)) {
        add_option(po, name, "0");
        av::av_log(nullptr, AV_LOG_DEBUG, "matched as option \"%s\" (%s) with argument 0.\n",
                   po->name, po->help);
        continue;
      }
    }

    av::av_log(nullptr, AV_LOG_ERROR, "Unrecognized option \"%s\".\n", name);
    // Otherwise the option is skipped, and the item after it is read as the next option.
    if (AReturnOnInvalidOption) return AVERROR_OPTION_NOT_FOUND;
  }
  // Only a complete parse moves the dictionaries; the early returns leave them in the store.
  finish_options();
  av::av_log(nullptr, AV_LOG_DEBUG, "Finished parsing the options.\n");
  return 0;
}

int match_stream_spec(AVFormatContext* AContext, AVStream* AStream, const char* ASpec) {
  return av::avformat_match_stream_specifier(AContext, AStream, ASpec);
}

AVDictionary* stream_codec_opts(AVDictionary* ADict, AVCodecID ACodecId, AVFormatContext* AContext,
                                AVStream* AStream, const AVCodec* ACodec) {
  TDictionaryPtr result;
  // An output context selects encoding options and the encoder, an input context decoding options
  // and the decoder.
  int flags = AContext->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  const AVClass* codecClass = av::avcodec_get_class();
  if (!ACodec)
    ACodec =
        AContext->oformat ? av::avcodec_find_encoder(ACodecId) : av::avcodec_find_decoder(ACodecId);

  char prefix = 0;
  // The media type adds its parameter flag, so only options meant for that type are found, and
  // sets the prefix accepted as "vb", "ab" or "sb".
  switch (AStream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }

  auto knows = [&](const AVClass* AClass, const char* AKey) {
    return av::av_opt_find(&AClass, AKey, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
  };

  AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop visits them all.
  while ((entry = av::av_dict_get(ADict, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    char* colon = std::strchr(entry->key, ':');
    if (colon) {
      int match = match_stream_spec(AContext, AStream, colon + 1);
      // 0 means the stream does not match and the entry is skipped; any other value but 1 is an
      // error.
      if (match == 0) continue;
      if (match != 1) throw EOptionError("invalid stream specification");
      *colon = '\0';  // examined without its specifier, restored below
    }
    // av_dict_set needs a plain pointer; the dictionary returns to result before the next
    // iteration, where a throw may occur.
    AVDictionary* raw = result.release();
    // An entry is kept under its own name when the generic codec class knows it, no codec was
    // found, or the codec's private class knows it; "vb" on a video stream is stored as "b", and
    // on an audio stream is dropped.
    if (knows(codecClass, entry->key) || !ACodec ||
        (ACodec->priv_class && knows(ACodec->priv_class, entry->key)))
      av::av_dict_set(&raw, entry->key, entry->value, 0);
    else if (prefix && entry->key[0] == prefix && knows(codecClass, entry->key + 1))
      av::av_dict_set(&raw, entry->key + 1, entry->value, 0);
    result.reset(raw);
    // The key belongs to ADict, and later streams need the specifier back.
    if (colon) *colon = ':';
  }
  return result.release();
}

AVDictionary** stream_info_opts(AVFormatContext* AContext, AVDictionary* ACodecOpts) {
  unsigned count = AContext->nb_streams;
  if (count == 0) return nullptr;
  // The bound keeps the byte count from overflowing; av_mallocz zero-fills, so unfilled slots are
  // null when freed.
  AVDictionary** opts =
      count < INT_MAX / sizeof(AVDictionary*)
          ? static_cast<AVDictionary**>(av::av_mallocz(count * sizeof(AVDictionary*)))
          : nullptr;
  if (!opts) {
    av::av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
    return nullptr;
  }
  try {
    for (unsigned i = 0; i < count; ++i)
      opts[i] = stream_codec_opts(ACodecOpts, AContext->streams[i]->codecpar->codec_id, AContext,
                                  AContext->streams[i], nullptr);
  } catch (...) {
    // The dictionaries made so far and the array are freed before the exception travels on.
    for (unsigned i = 0; i < count; ++i) av::av_dict_free(&opts[i]);
    av::av_freep(&opts);
    throw;
  }
  return opts;
}

}  // namespace kiv
