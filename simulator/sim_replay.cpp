// Replay cameras: a recording's frames byte for byte with their recorded
// descriptions, or a folder of PNG files converted into the camera's pixel
// format, delivered by the streaming thread instead of the test pattern.
// The recording is read here with the simulator's own reader of the folder
// format the recorder writes (recording.json, frames.raw, index.jsonl).
#include "sim_replay.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_scenario_json.h"
#include "sim_state.h"

namespace kusim {

using nlohmann::json;
using namespace json_read;

namespace {

// Loads a recording or a folder of PNG files while the scenario is read, then plays it frame by
// frame into the caller's buffers. readReplay fills a ReplaySource, takes the camera's geometry
// from the first frame or image, and attaches the source only once loading has succeeded. After
// that replayRender, replayFail and replaySkip move one shared cursor through advance, under the
// source's mutex, while replayInterval and replayEnded only look at it. Recorded pixels stay on
// disk until their frame is due; images are held decoded and converted on demand.
constexpr uint64_t kMaxFrameBytes = 1ull << 28;
constexpr size_t kMaxImages = 10000;
constexpr uint64_t kMaxImageSamples = 512ull << 20; // decoded samples of a whole folder
constexpr uint64_t kMaxConvertedBytes = 256ull << 20; // images kept converted into the camera's format
constexpr uint64_t kMaxDecodedBytes = 256ull << 20; // one PNG's rows as libpng decodes them
constexpr size_t kMaxIndexLine = 64 << 10; // a frame's index line has a few hundred bytes
constexpr double kMaxRecordedSeconds = 1e9; // a frame's time after the first: some 31 years
// A name's position is the pattern number that named() returns, so the order has to match the rows
// of the site table in bayerChannel.
const char *const kBayerNames[kuBayerCount] = {"RGGB", "GBRG", "GRBG", "BGGR"};

// An absolute name is kept as it is, and so is any name when the folder is empty; "rec" and
// "frames.raw" give "rec/frames.raw", and a folder already ending in a slash gets no second one.
std::string joinPath(const std::string &folder, const std::string &name) {
    if (name.empty() || name[0] == '/' || folder.empty()) return name;
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// Lines of a file read through a buffer, each at most kMaxIndexLine bytes.
class LineReader {
public:
    // Takes over the descriptor and closes it in the destructor, which is why copying is deleted:
    // a copy would close the same descriptor again.
    explicit LineReader(int fd) : fd_(fd), buffer_(65536) {}
    ~LineReader() { ::close(fd_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its newline. False at the end: *cut tells
    // whether bytes without a newline came last. Throws for a line too long.
    bool next(std::string *line, bool *cut, const std::string &where) {
        // Loops until a newline turns up, so a line that straddles two fills of the buffer is
        // pieced together in *line; at_ and size_ keep the unread rest for the next call.
        line->clear();
        for (;;) {
            if (at_ == size_) {
                ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
                // A read interrupted by a signal has consumed nothing, so it is simply repeated.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fail(where, std::strerror(errno));
                if (n == 0) {
                    *cut = !line->empty();
                    return false;
                }
                at_ = 0;
                size_ = static_cast<size_t>(n);
            }
            const char *start = buffer_.data() + at_;
            const char *newline = static_cast<const char *>(std::memchr(start, '\n', size_ - at_));
            size_t part = newline ? static_cast<size_t>(newline - start) : size_ - at_;
            // Counts the parts already gathered and runs before the append, so input without
            // newlines cannot grow the line past the limit: 65536 bytes pass, 65537 do not.
            if (line->size() + part > kMaxIndexLine)
                fail(where, "longer than " + std::to_string(kMaxIndexLine) + " bytes");
            line->append(start, part);
            at_ += part;
            if (newline) {
                ++at_;
                return true;
            }
        }
    }

private:
    int fd_;
    std::vector<char> buffer_; // on the heap: the reader runs on the caller's thread
    size_t at_ = 0, size_ = 0;
};

// The index of name among names, or -1.
int lookup(const std::string &name, const char *const *names, size_t count) {
    // Empty table entries are passed over, so an empty string in the file matches none of them.
    for (size_t k = 0; k < count; ++k)
        if (names[k][0] && name == names[k]) return static_cast<int>(k);
    return -1;
}

// The JSON library stores only whole numbers without a minus sign as unsigned, so -1, 2.0 and "5"
// are all refused here.
uint64_t field(const json &o, const char *key, const std::string &where) {
    const json *v = optional(o, key);
    if (v == nullptr) fail(where, std::string("missing \"") + key + "\"");
    if (!v->is_number_unsigned()) fail(where, std::string("\"") + key + "\" is not a whole number, " + found(*v));
    return v->get<uint64_t>();
}

// The name's place in the table becomes the numeric value, so each table must keep the order of
// the constants it stands for. A value that is not a string is refused like an unknown name.
uint32_t named(const json &o, const char *key, const char *const *names, size_t count, const std::string &where) {
    const json *v = optional(o, key);
    if (v == nullptr) fail(where, std::string("missing \"") + key + "\"");
    int k = v->is_string() ? lookup(v->get<std::string>(), names, count) : -1;
    if (k < 0) fail(where, std::string("unknown ") + key + " " + v->dump());
    return static_cast<uint32_t>(k);
}

// Returns an entry only if its fields pass; fail throws at the first that does not. Whether the
// bytes lie within frames.raw is not known here, so loadRecording compares that with the file's
// size.
RecordedFrame readEntry(const json &o, const std::string &where) {
    if (!o.is_object()) fail(where, "an index line is not a JSON object");
    RecordedFrame e;
    e.offset = field(o, "offset", where);
    e.bytes = field(o, "bytes", where);
    if (e.bytes > kMaxFrameBytes) fail(where, "\"bytes\" is more than a frame may have");
    e.width = field(o, "width", where);
    e.height = field(o, "height", where);
    e.regionX = field(o, "regionX", where);
    e.regionY = field(o, "regionY", where);
    // The array has kuFmtCount slots but names twelve formats one by one. If a format is added,
    // its name must be added here too: an unfilled slot is a null pointer, which lookup would
    // dereference.
    static const char *const formats[kuFmtCount] = {formatName(0), formatName(1), formatName(2),  formatName(3),
                                                    formatName(4), formatName(5), formatName(6),  formatName(7),
                                                    formatName(8), formatName(9), formatName(10), formatName(11)};
    e.format = named(o, "format", formats, kuFmtCount, where);
    e.bitDepth = field(o, "bitDepth", where);
    if (e.bitDepth < 1 || e.bitDepth > 16) fail(where, "\"bitDepth\" is not 1 to 16");
    e.bayer = named(o, "bayerPattern", kBayerNames, kuBayerCount, where);
    e.frameCount = field(o, "frameCount", where);
    e.timestamp = field(o, "timestamp", where);
    e.status = named(o, "status", kErrorNames, kuErrCount, where);
    const json *t = optional(o, "time");
    // Written as a negated comparison so that NaN, for which every comparison is false, would be
    // refused as well.
    if (t == nullptr || !t->is_number() || !(t->get<double>() >= 0)) fail(where, "\"time\" is not a number of seconds");
    if (!(t->get<double>() <= kMaxRecordedSeconds)) fail(where, "\"time\" is more than 1000000000 seconds");
    e.seconds = t->get<double>();
    // Bounding the sides first keeps the size calculation below small: 65536 x 65536 pixels of 6
    // bytes are about 26 billion bytes, far within 64 bits.
    if (e.width == 0 || e.height == 0 || e.width > 65536 || e.height > 65536) fail(where, "a frame of no size");
    // Only a frame recorded as successful must have exactly the bytes its geometry needs, such as
    // 307200 for 640 x 480 in Mono8. Frames with another status may have fewer, because
    // replayRender never reads their pixels.
    if (e.status == kuErrSuccess && e.bytes != frameBytes(e.width, e.height, e.format))
        fail(where, "\"bytes\" does not match the frame's width, height and format");
    return e;
}

// The recorded camera's identity, for what the scenario leaves out: its
// name, model and firmware, and part number and version.
void takeIdentity(Camera &c, const json &header, const json &scenarioCamera) {
    // The scenario wins: a recorded value is used only for a key the scenario leaves out. One that
    // is missing, of the wrong type or out of range is no error; the camera then keeps what it
    // had.
    const json *camera = optional(header, "camera");
    const json *settings = optional(header, "settings");
    auto textOf = [](const json *o, const char *key, size_t room, std::string *out) {
        const json *v = o && o->is_object() ? optional(*o, key) : nullptr;
        if (v && v->is_string() && v->get<std::string>().size() <= room &&
            v->get<std::string>().find('\0') == std::string::npos)
            *out = v->get<std::string>();
    };
    auto numberOf = [](const json *o, const char *key, uint64_t hi, uint64_t *out) {
        const json *v = o && o->is_object() ? optional(*o, key) : nullptr;
        if (v && v->is_number_unsigned() && v->get<uint64_t>() <= hi) *out = v->get<uint64_t>();
    };
    if (!optional(scenarioCamera, "name")) textOf(camera, "name", 51, &c.name);
    if (!optional(scenarioCamera, "model")) textOf(settings, "DeviceModel", 255, &c.model);
    if (!optional(scenarioCamera, "firmware")) textOf(settings, "DeviceFirmware", 255, &c.firmware);
    if (!optional(scenarioCamera, "partNumber")) numberOf(camera, "partNumber", UINT64_MAX, &c.partNumber);
    // Starts from the present version so that it survives when nothing is taken over; the limit of
    // 65535 makes the narrowing back to 16 bits lossless.
    uint64_t version = c.partVersion;
    if (!optional(scenarioCamera, "partVersion")) numberOf(camera, "partVersion", 65535, &version);
    c.partVersion = static_cast<uint16_t>(version);
}

// Reads a recording's header and index; the frames whose bytes are on disk, up to the cut.
void loadRecording(ReplaySource &src, const std::string &folder, const std::string &path, json *headerOut) {
    json header;
    std::string error;
    std::string headerFile = joinPath(folder, "recording.json");
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail(path, folder + ": " + (errno ? std::strerror(errno) : "not a folder"));
    if (!readJsonFile(headerFile, headerFile, &header, &error)) fail(path, error);
    const json *format = header.is_object() ? optional(header, "format") : nullptr;
    if (format == nullptr || *format != "ku-recording")
        fail(path, headerFile + ": \"format\" is not \"ku-recording\"");
    const json *version = optional(header, "version");
    if (version == nullptr || *version != 1) fail(path, headerFile + ": version " + (version ? version->dump() : "?") +
                                                        " is not known (this reader knows 1)");
    src.framesPath = joinPath(folder, "frames.raw");
    // The source owns this descriptor from here on, so a fail further down still closes it when
    // the ReplaySource is destroyed. replayRender reads from it for as long as the camera replays.
    src.fd = openRegular(src.framesPath, &error);
    if (src.fd < 0) fail(path, src.framesPath + ": " + error);
    if (::fstat(src.fd, &st) != 0) fail(path, src.framesPath + ": " + std::strerror(errno));
    uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string indexFile = joinPath(folder, "index.jsonl");
    int indexFd = openRegular(indexFile, &error);
    if (indexFd < 0) fail(path, indexFile + ": " + error);
    LineReader in(indexFd);
    std::string line;
    bool cut = false;
    for (size_t number = 1;; ++number) {
        std::string where = indexFile + " line " + std::to_string(number);
        try {
            if (!in.next(&line, &cut, where)) break; // a last line without its newline is the cut
        } catch (const Malformed &m) {
            // Throws again under the scenario's path, with the index file and line moved into the
            // message, so the error points at the scenario key that named the recording.
            fail(path, m.where + ": " + m.why);
        }
        // Blank lines are skipped but still counted, so the numbers in messages match the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json o;
        if (!parseJson(line, where, &o, &error)) fail(path, error);
        if (o.is_object() && o.contains("dropped")) continue; // the gap shows in the frame counters
        RecordedFrame e;
        try {
            e = readEntry(o, where);
        } catch (const Malformed &m) {
            fail(path, m.where + ": " + m.why);
        }
        // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
        // could overflow. With 1000 bytes on disk, an entry at 900 with 200 bytes ends the reading
        // (200 > 100), and the frames before it are kept.
        if (e.offset > size || e.bytes > size - e.offset) break; // bytes that never reached the disk
        src.frames.push_back(e);
    }
    // The rest of the replay code calls front() and back() on the frames, so an empty list must
    // not get past this point.
    if (src.frames.empty()) fail(path, folder + ": the recording has no whole frame");
    *headerOut = std::move(header);
}

// What libpng said when it gave up (its warnings are not printed), and the
// rows it decodes into; reached by address, so it keeps its state across longjmp.
struct PngRead {
    // A fixed array, so filling it just before the longjmp creates no object whose destructor the
    // jump would skip.
    char error[200] = "";
    std::vector<png_byte> rows;
};

void pngError(png_structp png, png_const_charp message) {
    // libpng requires that its error handler does not return; the jump lands at the setjmp in
    // readPng. The message is copied first and cut to 199 characters.
    auto *said = static_cast<PngRead *>(png_get_error_ptr(png));
    std::snprintf(said->error, sizeof said->error, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Reads one PNG: grey or RGB (palettes expanded, alpha dropped), 8 or 16 bits,
// of at most `room` samples; its size is checked before a row is decoded,
// and the rows are decoded one at a time (an interlaced image whole, within
// kMaxDecodedBytes). False with why. Only plain locals here: libpng reports
// errors by longjmp, so what outlives it lives in *image and *said.
bool readPng(const char *file, uint64_t room, ReplayImage *image, std::string *why, bool *tooLarge) {
    int fd = openRegular(file, why);
    if (fd < 0) return false;
    FILE *fp = ::fdopen(fd, "rb");
    // Once fdopen succeeds, the stream owns the descriptor and fclose closes both; only when it
    // fails must the descriptor be closed by itself.
    if (fp == nullptr) {
        *why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    PngRead said;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &said, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        *why = "out of memory";
        return false;
    }
    // An error in a libpng call below comes back here with a nonzero result. png, info and fp were
    // set before this point and are not changed before such a jump, so their values are still
    // defined and can be released.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        *why = std::string("not a PNG file this reader can decode") + (said.error[0] ? " (" + std::string(said.error) + ")" : "");
        return false;
    }
    png_init_io(png, fp);
    png_set_user_limits(png, 16384, 16384);
    png_read_info(png, info);
    // The conversions have to be requested between png_read_info and png_read_update_info. The
    // getters afterwards describe the rows as they will be delivered, so a palette image reports 3
    // channels of 8 bits.
    png_set_expand(png);
    png_set_strip_alpha(png);
    // One pass for a plain image, seven for an interlaced one.
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    unsigned channels = png_get_channels(png, info), depth = png_get_bit_depth(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    uint64_t samples = static_cast<uint64_t>(width) * height * channels;
    // Later passes fill the gaps in rows from earlier ones, so an interlaced image needs all its
    // rows in memory. At 4000 x 3000 in 16-bit RGB that is 72000000 bytes, against 24000 for a
    // single row.
    uint64_t decoded = static_cast<uint64_t>(rowBytes) * (passes > 1 ? height : 1);
    bool usable = (channels == 1 || channels == 3) && (depth == 8 || depth == 16) && width > 0 && height > 0;
    // The last condition makes sure each row holds at least the bytes that take reads from it.
    bool fits = usable && samples <= room && decoded <= kMaxDecodedBytes &&
                rowBytes >= static_cast<uint64_t>(width) * channels * (depth / 8);
    if (fits) {
        image->width = width;
        image->height = height;
        image->channels = channels;
        image->depth = depth;
        image->samples.resize(samples);
        said.rows.resize(decoded);
        uint16_t *out = image->samples.data();
        auto take = [&](const png_byte *row) {
            // PNG stores 16-bit samples high byte first, so 0x12 0x34 becomes 0x1234. 8-bit
            // samples keep their range of 0 to 255, and image->depth tells convert which kind it
            // has.
            for (size_t k = 0; k < static_cast<size_t>(width) * channels; ++k)
                *out++ = depth == 16 ? static_cast<uint16_t>(row[2 * k] << 8 | row[2 * k + 1]) : row[k];
        };
        for (int pass = 0; pass < passes; ++pass) {
            for (png_uint_32 y = 0; y < height; ++y) {
                // Plain rows share one buffer and are taken at once. Interlaced rows are complete
                // only after the last pass, so the loop below takes them then.
                png_bytep row = said.rows.data() + (passes > 1 ? y * rowBytes : 0);
                png_read_row(png, row, nullptr);
                if (passes == 1) take(row);
            }
        }
        for (png_uint_32 y = 0; y < height && passes > 1; ++y) take(said.rows.data() + y * rowBytes);
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    *tooLarge = usable && !fits;
    if (!usable) *why = "an image layout this reader does not take";
    else if (!fits) *why = std::to_string(width) + " x " + std::to_string(height) + " with " + std::to_string(channels) +
                           " channels of " + std::to_string(depth) + " bits, too large to hold";
    return fits;
}

void loadImages(ReplaySource &src, const std::string &folder, const std::string &path) {
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) fail(path, folder + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (dirent *d = ::readdir(dir)) {
        std::string n = d->d_name;
        std::string lower = n;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        // The extension matches in any case, hidden files are left out, and the name is kept as
        // spelled because it is needed to open the file.
        if (n[0] != '.' && lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0) names.push_back(n);
    }
    ::closedir(dir);
    // readdir gives no fixed order, so sorting decides the playing order. It compares bytes, not
    // numbers: "img10.png" plays before "img2.png".
    std::sort(names.begin(), names.end());
    if (names.empty()) fail(path, folder + ": no PNG files in the folder");
    if (names.size() > kMaxImages) fail(path, folder + ": more than " + std::to_string(kMaxImages) + " PNG files");
    uint64_t samples = 0;
    for (const std::string &n : names) {
        ReplayImage image;
        std::string why, file = joinPath(folder, n);
        bool tooLarge = false;
        // Each image may use only what the earlier ones left of the folder's budget. A 1920 x 1080
        // RGB image has 6220800 samples, so 86 of them fit and the 87th is refused.
        if (!readPng(file.c_str(), kMaxImageSamples - samples, &image, &why, &tooLarge)) {
            if (tooLarge && !src.pictures.empty()) fail(path, folder + ": the images are too large to hold together");
            fail(path, file + ": " + why);
        }
        image.name = n;
        // The first image sets the size for the whole folder, since readReplay makes it the sensor
        // size.
        if (!src.pictures.empty() &&
            (image.width != src.pictures[0].width || image.height != src.pictures[0].height))
            fail(path, file + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                           ", not the size of " + src.pictures[0].name + " (" + std::to_string(src.pictures[0].width) +
                           " x " + std::to_string(src.pictures[0].height) + ")");
        samples += image.samples.size();
        src.pictures.push_back(std::move(image));
    }
}

// Takes the next position of the cursor (mu held): wraps when looping; false at the end.
bool advance(ReplaySource &s, uint64_t *index, uint64_t *loops) {
    // Wrapping waits until a frame is asked for after the last one, so next equals size between
    // the last frame and the next loop. replayInterval and replayEnded depend on that state.
    size_t size = s.images ? s.pictures.size() : s.frames.size();
    if (s.next >= size) {
        if (!s.loop) return false;
        s.next = 0;
        ++s.loops;
    }
    *index = s.next++;
    *loops = s.loops;
    return true;
}

// The recorded frame with its counter and timestamp carried on past each loop.
RecordedFrame played(const ReplaySource &s, uint64_t index, uint64_t loops) {
    // Works on a copy, so the stored frames keep their recorded values and each loop's shift is
    // computed from those, not added up.
    RecordedFrame e = s.frames[index];
    const RecordedFrame &first = s.frames.front(), &last = s.frames.back();
    uint64_t n = s.frames.size();
    // Counters that ran from 10 to 19 span 10, so the second round starts at 20. Gaps from dropped
    // frames lie inside the span and are repeated.
    uint64_t span = last.frameCount - first.frameCount + 1;
    // Adds one average interval after the last frame: timestamps 1000, 1100 and 1200 give 200 / 2
    // * 3 = 300, so the next round starts at 1300. A single frame has no interval and moves on by
    // 1 tick.
    uint64_t ticks = n > 1 ? (last.timestamp - first.timestamp) / (n - 1) * n : 1;
    e.frameCount += loops * span;
    e.timestamp += loops * ticks;
    return e;
}

// Status and size come from the caller, not from the entry, because delivery can fail even for a
// frame that was recorded whole.
void describeRecorded(tKuFrame *f, const RecordedFrame &e, uint32_t status, uint64_t imageSize) {
    f->Status = status;
    f->ImageSize = imageSize;
    f->Width = e.width;
    f->Height = e.height;
    f->RegionX = e.regionX;
    f->RegionY = e.regionY;
    f->Format = e.format;
    f->BitDepth = e.bitDepth;
    f->BayerPattern = e.bayer;
    f->FrameCount = e.frameCount;
    // The 64-bit timestamp is split into two halves: 0x100000005 gives 5 in the low field and 1 in
    // the high one.
    f->TimestampLo = e.timestamp & 0xFFFFFFFFull;
    f->TimestampHi = e.timestamp >> 32;
}

inline void put16(uint8_t *out, uint16_t s) {
    out[0] = static_cast<uint8_t>(s);
    out[1] = static_cast<uint8_t>(s >> 8);
}

// Converts an image into shape c: 8-bit colours through the pattern's
// encoder; 16-bit PNG samples kept as they are in 16-bit formats (as
// `ku snap --depth 16` writes them), limited to c.bits.
void convert(const ReplayImage &img, const PatternShape &c, uint8_t *dst, uint64_t total) {
    unsigned n, nb;
    groupShape(c.format, &n, &nb);
    // Rounds up so that leftover pixels still get a group: 10 pixels in groups of 4 make 3 groups.
    // The copy at the end is cut at total bytes.
    const uint64_t groups = (c.width * c.height + n - 1) / n;
    const bool deep = img.depth == 16 && (c.format == kuFmtMono16 || c.format == kuFmtBayer16);
    // The largest sample the bit depth allows, with the depth held to 8 to 16: 12 bits give 4095.
    // Deeper samples are clipped to it, not scaled down.
    const uint16_t top = static_cast<uint16_t>((1u << std::min<uint64_t>(16, std::max<uint64_t>(8, c.bits))) - 1);
    uint8_t group[8];
    for (uint64_t g = 0; g < groups; ++g) {
        // Zeroed for each group, so pixels skipped below as outside the image come out black.
        uint8_t rgb[4][3] = {};
        uint16_t wide[4][3] = {};
        uint64_t xs[4] = {}, ys[4] = {};
        for (unsigned i = 0; i < n; ++i) {
            uint64_t p = g * n + i;
            xs[i] = p % c.width;
            ys[i] = p / c.width;
            uint64_t sx = xs[i] + c.regionX, sy = ys[i] + c.regionY;
            if (sx >= img.width || sy >= img.height) continue; // outside the image: black
            const uint16_t *s = &img.samples[(sy * img.width + sx) * img.channels];
            for (int k = 0; k < 3; ++k) {
                // A grey image has one sample per pixel, which then serves as red, green and blue
                // alike.
                wide[i][k] = s[img.channels == 3 ? k : 0];
                rgb[i][k] = static_cast<uint8_t>(img.depth == 16 ? wide[i][k] >> 8 : wide[i][k]);
            }
        }
        uint64_t offset = g * nb;
        if (offset >= total) break;
        if (deep) {
            // The grey weights add up to 256, so the shift by 8 keeps full white at 65535, and the
            // sum still fits in 32 bits.
            uint32_t v = c.format == kuFmtBayer16 ? wide[0][bayerChannel(c.bayer, xs[0], ys[0])]
                                                  : (77u * wide[0][0] + 150u * wide[0][1] + 29u * wide[0][2]) >> 8;
            put16(group, static_cast<uint16_t>(std::min<uint32_t>(v, top)));
        } else {
            encodeColours(c, rgb, xs, ys, group);
        }
        std::memcpy(dst + offset, group, std::min<uint64_t>(nb, total - offset));
    }
}

// Converts image `index` into shape c, from the cache of converted images
// when it holds it; keeps the result while the cache stays within its budget.
void convertCached(ReplaySource &s, uint64_t index, const PatternShape &c, uint8_t *dst, uint64_t total) {
    // Conversions are valid for one shape only, so a change of region or format discards them all.
    // The size comparison also sets up the empty slots on first use.
    if (!(s.convertedShape == c) || s.converted.size() != s.pictures.size()) {
        s.converted.assign(s.pictures.size(), std::vector<uint8_t>());
        s.convertedBytes = 0;
        s.convertedShape = c;
    }
    std::vector<uint8_t> &kept = s.converted[index];
    // An empty slot means the image has not been kept, as its size then differs from the frame's.
    if (kept.size() == total) {
        std::memcpy(dst, kept.data(), total);
        return;
    }
    convert(s.pictures[index], c, dst, total);
    // Nothing is evicted while the shape stays the same. With frames of 64 MiB the first four
    // converted are kept, and the others are converted again on each showing.
    if (s.convertedBytes + total <= kMaxConvertedBytes) {
        kept.assign(dst, dst + total);
        s.convertedBytes += total;
    }
}

} // namespace

// An images source opens no frames file, so there may be no descriptor to close.
ReplaySource::~ReplaySource() {
    if (fd >= 0) ::close(fd);
}

void readReplay(Camera &c, const json &j, const std::string &path, const std::string &scenarioFolder) {
    const json *recording = optional(j, "recording");
    const json *images = optional(j, "images");
    const json *replay = optional(j, "replay");
    // An ordinary camera leaves here with its replay pointer untouched; a "replay" key without a
    // source is refused.
    if (!recording && !images) {
        if (replay) fail(child(path, "replay"), "a camera replays only with \"recording\" or \"images\"");
        return;
    }
    if (recording && images) fail(path, "give \"recording\" or \"images\", not both");
    auto src = std::make_shared<ReplaySource>();
    if (replay) {
        std::string p = child(path, "replay");
        onlyKeys(*replay, p, {"timing", "atEnd"});
        static const char *const timings[] = {"recorded", "frameRate"};
        static const char *const ends[] = {"loop", "unplug"};
        if (const json *v = optional(*replay, "timing"))
            src->recordedTiming = choice(*v, child(p, "timing"), "timing", timings, 2) == 0;
        // The name's position decides: "loop" comes first and gives 0, hence true, while "unplug"
        // gives false and lets replayEnded report the end.
        if (const json *v = optional(*replay, "atEnd")) src->loop = choice(*v, child(p, "atEnd"), "end", ends, 2) == 0;
    }
    if (recording) {
        std::string p = child(path, "recording");
        for (const char *key : {"sensor", "formats", "format", "bayerPattern", "bitDepth"})
            if (optional(j, key)) fail(child(path, key), "a recording's camera takes its geometry and format from the recording");
        json header;
        loadRecording(*src, joinPath(scenarioFolder, text(*recording, p, 4096)), p, &header);
        takeIdentity(c, header, j);
        // The first frame stands for the whole recording when the camera is set up. Later frames
        // may differ, which is why replayRender checks and describes each one by its own entry.
        const RecordedFrame &first = src->frames.front();
        c.formats = {first.format};
        c.format = first.format;
        c.bayerPattern = first.bayer;
        c.sensorBits = std::max<uint64_t>(8, first.bitDepth);
        c.width = first.width;
        c.height = first.height;
        c.regionX = first.regionX;
        c.regionY = first.regionY;
        // Rounds the sensor up to a multiple of 4 columns and 2 rows that still contains the
        // region: an offset of 10 and a width of 101 reach 111, which gives 112.
        c.sensorWidth = (first.regionX + first.width + 3) / 4 * 4;
        c.sensorHeight = (first.regionY + first.height + 1) / 2 * 2;
        if (src->frames.size() > 1) { // FrameRate starts at the recorded rate
            // 31 frames have 30 intervals, so over 1 second they give a rate of 30. The lower
            // bound on the time avoids a division by zero when all frames carry the same time.
            double rate = (src->frames.size() - 1) / std::max(1e-6, src->frames.back().seconds - src->frames.front().seconds);
            rate = std::round(rate * 100) / 100;
            c.frameRate = static_cast<float>(std::min<double>(std::max<double>(rate, c.frameRateMin), c.frameRateMax));
        }
    } else {
        std::string p = child(path, "images");
        if (optional(j, "sensor")) fail(child(path, "sensor"), "an images camera takes its sensor size from the images");
        src->images = true;
        // PNG files carry no recorded times, so this overrides whatever "timing" the scenario
        // gave.
        src->recordedTiming = false;
        loadImages(*src, joinPath(scenarioFolder, text(*images, p, 4096)), p);
        c.sensorWidth = c.width = src->pictures[0].width;
        c.sensorHeight = c.height = src->pictures[0].height;
    }
    // Assigned last, so a failure above leaves the camera without a half-loaded source, and the
    // files opened so far are closed.
    c.replay = src;
}

// Looks ahead without moving the cursor, so it tells the wait before the next frame only if asked
// before that frame is taken. The result is in seconds; -1 means that recorded times do not apply.
double replayInterval(ReplaySource &s) {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.images || !s.recordedTiming) return -1;
    size_t n = s.frames.size();
    uint64_t i = s.next >= n ? 0 : s.next;
    // Recorded times that run backwards give no wait instead of a negative one.
    if (i > 0) return std::max(0.0, s.frames[i].seconds - s.frames[i - 1].seconds);
    if (s.next == 0 && s.loops == 0) return 0; // the first frame
    // The step from the last frame back to the first was never recorded, so the average interval
    // stands in: times 0, 0.1 and 0.2 give 0.1 seconds. A single frame repeats 30 times a second.
    return n > 1 ? (s.frames.back().seconds - s.frames.front().seconds) / (n - 1) : 1.0 / 30;
}

// True as soon as the last frame has been taken, without waiting for another request; a looping
// source never ends.
bool replayEnded(ReplaySource &s) {
    std::lock_guard<std::mutex> lock(s.mu);
    return !s.loop && s.next >= (s.images ? s.pictures.size() : s.frames.size());
}

// Uses up one position and describes its frame with the given status and no image data. For images
// the position is used up too, but the result is false and the frame is left unfilled.
bool replayFail(ReplaySource &s, tKuFrame *f, uint32_t status) {
    uint64_t index, loops;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!advance(s, &index, &loops) || s.images) return false;
    }
    describeRecorded(f, played(s, index, loops), status, 0);
    return true;
}

// Skipped frames still count, so counters and timestamps show a gap afterwards. Without looping it
// stops at the end, however large n is.
void replaySkip(ReplaySource &s, uint64_t n) {
    std::lock_guard<std::mutex> lock(s.mu);
    uint64_t index, loops;
    for (uint64_t k = 0; k < n && advance(s, &index, &loops); ++k) {
    }
}

uint32_t replayRender(ReplaySource &s, const PatternShape &c, tKuFrame *f) {
    // The lock covers only the choice of the position, so slow reading or converting does not hold
    // up other users of the cursor.
    uint64_t index, loops;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!advance(s, &index, &loops)) {
            f->Status = kuErrFrameIncomplete;
            return kuErrFrameIncomplete;
        }
    }
    uint8_t *dst = static_cast<uint8_t *>(f->ImageBuffer);
    if (s.images) {
        // Images follow the camera's current shape, while a recorded frame keeps its own geometry
        // and ignores c.
        uint64_t need = frameBytes(c.width, c.height, c.format);
        bool fits = dst != nullptr && f->ImageBufferSize >= need && c.format < kuFmtCount;
        if (fits) convertCached(s, index, c, dst, need);
        f->Status = fits ? kuErrSuccess : kuErrBufferTooSmall; // says why nothing was written
        f->ImageSize = fits ? need : 0;
        return f->Status;
    }
    RecordedFrame e = played(s, index, loops);
    uint32_t status = e.status;
    uint64_t size = 0;
    // A frame recorded with a failure is delivered again with that status and a size of 0, and the
    // buffer is left alone.
    if (status == kuErrSuccess) {
        if (dst == nullptr || f->ImageBufferSize < e.bytes) {
            status = kuErrBufferTooSmall; // the recorded frame is bigger than the buffer: nothing is written
        } else {
            uint64_t done = 0;
            while (done < e.bytes) {
                // pread takes the offset with each call and may return fewer bytes than asked, so
                // it is repeated from where it stopped. A result of 0 means the file is now
                // shorter than when it was loaded.
                ssize_t got = ::pread(s.fd, dst + done, e.bytes - done, static_cast<off_t>(e.offset + done));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                done += static_cast<uint64_t>(got);
            }
            if (done == e.bytes) size = e.bytes;
            else status = kuErrFrameIncomplete;
        }
    }
    // The description is filled in on failure too, so the caller can still see which frame was
    // lost and how large it was.
    describeRecorded(f, e, status, size);
    return status;
}

} // namespace kusim
