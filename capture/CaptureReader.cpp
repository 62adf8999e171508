#include "capture/CaptureReader.h"

#include "capture/CaptureFiles.h"
#include "capture/LoudnessEstimate.h"
#include "capture/UntrustedText.h"
#include "nam/model_text.h"

#include <cmath>
#include <filesystem>
#include <string>

namespace olnam
{
namespace
{
// Models are prepared for host blocks cut into pieces of at most this many frames.
constexpr int modelBlock = 512;

enum class FileRead
{
    ok,
    notFound,
    tooBig
};

// Only regular files: juce::File would also open folders' entries, devices and
// pipes, which may block or never end. The read itself stops past the limit, so
// a file that grows after its size was checked is refused too.
FileRead readCaptureText (const juce::String& path, juce::String& text)
{
    if (! isLocalAbsolutePath (path))
        return FileRead::notFound;

    // Checked and opened by one name: the one juce::File makes of the path.
    const juce::File file (path);
    std::error_code error;
    const std::filesystem::path fsPath (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (fsPath, error) || error)
        return FileRead::notFound;
    const auto size = std::filesystem::file_size (fsPath, error);
    if (error)
        return FileRead::notFound;
    if (size > (std::uintmax_t) maxCaptureFileBytes)
        return FileRead::tooBig;

    juce::FileInputStream stream { file };
    if (! stream.openedOk())
        return FileRead::notFound;
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, maxCaptureFileBytes + 1);
    if ((juce::int64) bytes.getSize() > maxCaptureFileBytes)
        return FileRead::tooBig;

    text = textFromData (bytes.getData(), bytes.getSize());
    return FileRead::ok;
}

std::unique_ptr<LoadedCapture> buildCapture (const juce::String& captureText, const juce::String& path,
                                             double hostRate, std::optional<double> loudnessOverride,
                                             juce::String& error)
{
    auto capture = std::make_unique<LoadedCapture>();
    capture->captureText = captureText;
    capture->preparedRate = hostRate;
    capture->path = path;
    capture->fileName = path.isNotEmpty() ? fileNameWithoutExtension (path) : juce::String ("Capture");

    // Parsed from the text's own bytes, its weights read straight into floats;
    // the document is handed over to the build, which moves its parts on.
    auto document = nam::parse_model_text ({ captureText.toRawUTF8(), captureText.getNumBytesAsUTF8() });

    // No warm-up while the model is built: it is warmed once, at its run rate, below.
    nam::ModelFileRecord record;
    auto model = nam::build_model_consuming (std::move (document), record, false);
    if (model == nullptr)
    {
        error = "Not a capture this version can read";
        return nullptr;
    }
    if (model->get_in_channels() != 1 || model->get_out_channels() != 1)
    {
        error = "Only mono captures are supported";
        return nullptr;
    }

    capture->architecture = textFromUtf8 (record.architecture);
    capture->gearType = metadataString (record.metadata, "gear_type");
    capture->gearMake = metadataString (record.metadata, "gear_make");
    capture->gearModel = metadataString (record.metadata, "gear_model");
    capture->toneType = metadataString (record.metadata, "tone_type");
    capture->modeledBy = metadataString (record.metadata, "modeled_by");
    capture->loudness = metadataNumber (record.metadata, "loudness");
    capture->inputLevelDbu = metadataNumber (record.metadata, "input_level_dbu");
    capture->outputLevelDbu = metadataNumber (record.metadata, "output_level_dbu");
    capture->name = metadataString (record.metadata, "name");
    capture->displayName = path.isNotEmpty() || capture->name.isEmpty() ? capture->fileName : capture->name;

    const double expectedRate = model->get_expected_sample_rate();
    capture->sampleRate = expectedRate > 0.0 ? expectedRate : 48000.0;

    // A model that adapts, or one trained at the host's rate, runs at the host
    // rate; any other runs at its own rate through the player's resampler.
    capture->resample = ! model->adapts_to_sample_rate() && std::abs (capture->sampleRate - hostRate) >= 1.0;
    capture->runRate = capture->resample ? capture->sampleRate : hostRate;

    // The loudness is measured in one condition, the capture's own rate, never
    // the host's: a capture that follows the host's rate sounds different at
    // each rate, and the host's rate when a project is restored depends on
    // whether the host prepares playback first. Measured at the host's rate, the
    // same project would play at another level in another host.
    const bool measure = ! (loudnessOverride.has_value() && std::isfinite (*loudnessOverride));
    const double measuringRate = capture->sampleRate;

    model->set_warm_up_on_reset (true);
    model->Reset (measure ? measuringRate : capture->runRate, modelBlock);
    if (nam::stop_requested())
        return nullptr;

    if (! measure)
    {
        capture->playbackLoudness = *loudnessOverride;
    }
    else
    {
        capture->playbackLoudness = estimateLoudness (*model, measuringRate);
        if (nam::stop_requested())
            return nullptr;
    }

    // Judged by the figure it would play at: the one measured, or the one a
    // project saved with it (this same measure, taken when it was first loaded).
    if (capture->playbackLoudness > loudestPlayableCaptureDb)
    {
        error = captureTooLoudMessage;
        return nullptr;
    }

    if (measure)
    {
        // Start playing from a warmed-up, clean state, not from the test phrase's tail.
        model->Reset (capture->runRate, modelBlock);
        if (nam::stop_requested())
            return nullptr;
    }

    capture->model = std::move (model);
    return capture;
}
} // namespace

juce::String fileNameWithoutExtension (const juce::String& path)
{
    const int separator = std::max (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    const auto name = path.substring (separator + 1);
    const int dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

juce::String metadataString (const nlohmann::json& metadata, const char* key)
{
    if (! metadata.is_object())
        return {};
    const auto found = metadata.find (key);
    if (found == metadata.end() || ! found->is_string())
        return {};
    return textFromUtf8 (found->get_ref<const std::string&>());
}

std::optional<double> metadataNumber (const nlohmann::json& metadata, const char* key)
{
    if (! metadata.is_object())
        return std::nullopt;
    const auto found = metadata.find (key);
    if (found == metadata.end() || ! found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::unique_ptr<LoadedCapture> parseCapture (const juce::String& captureText, const juce::String& path,
                                             double hostRate, std::optional<double> loudnessOverride,
                                             juce::String& error)
{
    try
    {
        return buildCapture (captureText, path, hostRate, loudnessOverride, error);
    }
    catch (const nam::load_stopped&)
    {
        // Abandoned for the thread's stop request: nobody's failure.
    }
    catch (const std::exception& e)
    {
        error = "Couldn't read the capture: " + textFromUtf8 (e.what());
    }
    catch (...)
    {
        error = "Couldn't read the capture";
    }
    return nullptr;
}

std::unique_ptr<LoadedCapture> loadCaptureFile (const juce::String& path, double hostRate, juce::String& error)
{
    try
    {
        juce::String text;
        switch (readCaptureText (path, text))
        {
            case FileRead::notFound:
                error = "File not found";
                return nullptr;
            case FileRead::tooBig:
                error = "That file is too big to be a capture";
                return nullptr;
            case FileRead::ok:
                break;
        }
        return parseCapture (text, path, hostRate, std::nullopt, error);
    }
    catch (const std::exception& e)
    {
        error = "Couldn't read the capture: " + textFromUtf8 (e.what());
    }
    catch (...)
    {
        error = "Couldn't read the capture";
    }
    return nullptr;
}
} // namespace olnam
