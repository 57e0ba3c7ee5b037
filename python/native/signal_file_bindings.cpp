#include "python/native/signal_file_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/files/file_operations.h"
#include "engine/files/input_file.h"
#include "engine/files/output_target.h"
#include "engine/files/staged_files.h"
#include "engine/vectors/vector_files.h"
#include "engine/vectors/vector_signal.h"
#include "python/native/os_errors.h"

namespace py = pybind11;

namespace sfilter::python {
namespace {

using Words = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;

vectors::VectorFormat formatNamed(const std::string& name) {
  const auto format = vectors::vectorFormatNamed(name);
  if (!format) {
    throw py::value_error("format '" + name + "' is not one of " + vectors::vectorFormatNames());
  }
  return *format;
}

vectors::WordType typeNamed(const std::string& name) {
  const auto type = vectors::wordTypeNamed(name);
  if (!type) throw py::value_error("'" + name + "' is not one of binary32, int16, int32");
  return *type;
}

py::object formatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto format = vectors::vectorFormatOfExtension(extension);
  if (!format) return py::none();
  return py::str(std::string(vectors::entryOf(*format).name));
}

// (words as a (frames, values a frame) uint32 array, channels, complex,
// type name, rounded count, first rounded).
py::tuple readSignalFile(const std::string& path, const std::string& format,
                         const std::optional<std::string>& type, const std::string& variable,
                         bool strict, int timeAxis) {
  vectors::ReadOptions options;
  if (type) options.type = typeNamed(*type);
  options.variable = variable;
  options.strict = strict;
  options.timeAxis = timeAxis;
  const vectors::VectorFormat chosen = formatNamed(format);
  vectors::VectorSignal signal;
  try {
    py::gil_scoped_release unlocked;
    files::InputFile file(path);
    signal = vectors::readVectorFile(chosen, file, options);
  } catch (const files::FileError& error) {
    throwOsError(error.error, error.what());
  } catch (const std::runtime_error& error) {
    throw py::value_error(error.what());
  }
  const auto perFrame = static_cast<py::ssize_t>(signal.floatsPerFrame());
  Words words({static_cast<py::ssize_t>(signal.frames), perFrame});
  if (!signal.words.empty()) {
    std::memcpy(words.mutable_data(), signal.words.data(), signal.words.size() * 4);
  }
  return py::make_tuple(words, signal.channels, signal.complex,
                        std::string(vectors::wordTypeName(signal.type)), signal.rounded,
                        signal.firstRounded);
}

void writeSignalFile(const std::string& path, const Words& words, std::uint64_t channels,
                     bool complex, const std::string& type, const std::string& format,
                     const std::string& variable, bool channelsFirst, bool overwrite) {
  vectors::VectorSignal signal;
  signal.channels = channels;
  signal.complex = complex;
  signal.type = typeNamed(type);
  signal.words.assign(words.data(), words.data() + words.size());
  signal.frames = signal.floatsPerFrame() == 0 ? 0 : signal.words.size() / signal.floatsPerFrame();
  const vectors::VectorFormat chosen = formatNamed(format);
  const std::string exists = path + " exists; pass overwrite=True to replace it";
  struct stat status {};
  if (!overwrite && ::lstat(path.c_str(), &status) == 0) throwOsError(EEXIST, exists);
  try {
    py::gil_scoped_release unlocked;
    files::StagedFiles staged;
    const files::OutputTarget target = files::resolveOutput(path, false, "a signal file");
    if (!overwrite && target.exists) throw files::TargetExists(exists);
    const auto commit =
        target.exists ? files::StagedFiles::Commit::Replace : files::StagedFiles::Commit::Create;
    const std::unique_ptr<files::OutputFile> file = staged.stage(target, commit);
    vectors::writeVectorFile(chosen, signal, *file, target.path, {variable, channelsFirst});
    staged.commit();
  } catch (const files::TargetExists& error) {
    throwOsError(EEXIST, error.what());
  } catch (const files::FileError& error) {
    throwOsError(error.error, error.what());
  } catch (const std::runtime_error& error) {
    throw py::value_error(error.what());
  }
}

}  // namespace

void addSignalFileBindings(py::module_& m) {
  m.def("signal_file_formats", [] {
    py::list names;
    for (const vectors::VectorFormatEntry& entry : vectors::vectorFormats()) {
      names.append(py::str(std::string(entry.name)));
    }
    return names;
  });
  m.def("signal_file_format", &formatOf, py::arg("path"));
  m.def("mat_files_built", &vectors::matFilesBuilt);
  m.def("read_signal_file", &readSignalFile, py::arg("path"), py::arg("format"), py::arg("type"),
        py::arg("variable"), py::arg("strict"), py::arg("time_axis"));
  m.def("write_signal_file", &writeSignalFile, py::arg("path"), py::arg("words"),
        py::arg("channels"), py::arg("complex"), py::arg("type"), py::arg("format"),
        py::arg("variable"), py::arg("channels_first"), py::arg("overwrite"));
}

}  // namespace sfilter::python
