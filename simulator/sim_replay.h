// Replay cameras: a recording made by the recorder (a folder of
// recording.json, frames.raw and index.jsonl) or a folder of PNG files
// streamed instead of the test pattern. Next to the pattern renderer; the
// streaming thread asks these functions what to deliver and when.
#ifndef KU_SIM_REPLAY_H
#define KU_SIM_REPLAY_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KuApi.h"
#include "sim_pattern.h"

namespace kusim {

struct Camera;

// One frame of a recording, as its index line describes it.
struct RecordedFrame {
    uint64_t offset = 0, bytes = 0, width = 0, height = 0, regionX = 0, regionY = 0, bitDepth = 8;
    uint32_t format = kuFmtMono8, bayer = kuBayerRGGB, status = kuErrSuccess;
    uint64_t frameCount = 0, timestamp = 0;
    double seconds = 0; // when it reached the recorder, after the first frame
};

// An image of a folder: 1 (grey) or 3 (RGB) channels of 8 or 16 bits.
struct ReplayImage {
    std::string name;
    uint64_t width = 0, height = 0;
    unsigned channels = 1, depth = 8;
    std::vector<uint16_t> samples; // channels per pixel, rows back to back
};

struct ReplaySource {
    bool images = false;        // a PNG folder, else a recording
    bool recordedTiming = true; // recordings: the recorded intervals, else the camera's FrameRate
    bool loop = true;           // at the end: start again, else unplug the camera
    std::string framesPath;     // recordings: frames.raw
    std::vector<RecordedFrame> frames;
    std::vector<ReplayImage> pictures;

    // The cursor, guarded by mu: the next frame or image, and the loops done.
    std::mutex mu;
    uint64_t next = 0, loops = 0;
    int fd = -1;

    // Images converted into the last shape streamed, kept while they fit a
    // budget (used by the streaming thread only).
    PatternShape convertedShape;
    std::vector<std::vector<uint8_t>> converted;
    uint64_t convertedBytes = 0;
    ~ReplaySource();
};

// Reads "recording", "images" and "replay" of a scenario camera (path is
// the camera's JSON path) and sets the camera's geometry and formats from
// them; throws json_read::Malformed. Relative folders start from
// scenarioFolder, the folder of the scenario file (empty: the working
// folder); a folder that cannot be read is named as it was tried.
void readReplay(Camera &camera, const nlohmann::json &j, const std::string &path,
                const std::string &scenarioFolder);

// Seconds until the next frame at the recorded timing; negative when the
// camera's FrameRate sets the pace.
double replayInterval(ReplaySource &source);
// True when a replay that does not loop has delivered everything.
bool replayEnded(ReplaySource &source);
// Skips n frames (lost ones, or one that fails).
void replaySkip(ReplaySource &source, uint64_t n);

// Renders the next frame into the record, whose description the camera's
// shape has filled: a recording's frame and description as recorded, or an
// image converted into shape c (status and size set). Returns the status.
uint32_t replayRender(ReplaySource &source, const PatternShape &c, tKuFrame *frame);
// A frame that fails takes the next one's place: a recording's is described
// as recorded with the status (true); an image's is left to the caller (false).
bool replayFail(ReplaySource &source, tKuFrame *frame, uint32_t status);

} // namespace kusim

#endif // KU_SIM_REPLAY_H
