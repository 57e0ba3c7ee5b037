#include "host/loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <utility>

#include "host/zq_abort.h"

namespace zq {

LoadError::~LoadError() = default;

CallError::CallError(std::string identifier, const std::string& message, CallStats stats)
    : std::runtime_error(message), identifier_(std::move(identifier)), stats_(std::move(stats)) {}

CallError::~CallError() = default;

Plugin::Plugin(std::filesystem::path file, void* library)
    : file_(std::move(file)), library_(library) {}

Plugin Plugin::open(const std::filesystem::path& file) {
  // RTLD_LOCAL: two plug-ins may export the same entry names.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw LoadError("cannot load plug-in " + file.string() + ": " + dlerror());
  }
  Plugin plugin(file, library);
  plugin.function_ = reinterpret_cast<zqFunctionEntry>(dlsym(library, zqFunctionEntryName));
  plugin.version_ = reinterpret_cast<zqVersionEntry>(dlsym(library, zqVersionEntryName));
  if (plugin.function_ == nullptr || plugin.version_ == nullptr) {
    throw LoadError("plug-in " + file.string() + " does not export " +
                    (plugin.function_ == nullptr ? zqFunctionEntryName : zqVersionEntryName));
  }
  return plugin;
}

Plugin::Plugin(Plugin&& other) noexcept
    : file_(std::move(other.file_)),
      library_(std::exchange(other.library_, nullptr)),
      function_(std::exchange(other.function_, nullptr)),
      version_(std::exchange(other.version_, nullptr)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    if (library_ != nullptr) dlclose(library_);
    file_ = std::move(other.file_);
    library_ = std::exchange(other.library_, nullptr);
    function_ = std::exchange(other.function_, nullptr);
    version_ = std::exchange(other.version_, nullptr);
  }
  return *this;
}

Plugin::~Plugin() {
  if (library_ != nullptr) dlclose(library_);
}

ApiVersion Plugin::version() const {
  ApiVersion version{0, 0};
  version_(&version.first, &version.second);
  return version;
}

namespace {

// A call's slots: its own copy of the inputs' handles, and the output slots
// the plug-in fills. On the stack for as many as a call has in practice.
template <class Handle>
class Slots {
 public:
  explicit Slots(std::size_t count) : count_(count) {
    if (count > kInline) spilled_.resize(count);
    std::fill_n(data(), count, nullptr);
  }
  Handle* data() { return count_ > kInline ? spilled_.data() : inline_.data(); }
  std::span<Handle> all() { return {data(), count_}; }

 private:
  static constexpr std::size_t kInline = 16;
  std::size_t count_;
  std::array<Handle, kInline> inline_;
  std::vector<Handle> spilled_;
};

}  // namespace

CallResult Plugin::call(std::span<const zqArray_tag* const> inputs, std::int32_t outputCount,
                        const CallOptions& options) const {
  if (outputCount < 0) throw CallError("zq:badCall", "negative output count", {});
  Slots<const zqArray_tag*> inputSlots(inputs.size());
  std::ranges::copy(inputs, inputSlots.data());
  Slots<zqArray_tag*> outputSlots(static_cast<std::size_t>(outputCount));
  CallResult result;
  CallScope scope(options);
  try {
    function_(outputCount, outputSlots.data(), static_cast<std::int32_t>(inputs.size()),
              inputSlots.data());
  } catch (const HostAbort& abort) {
    scope.reclaim();
    throw CallError(abort.identifier(), abort.what(), scope.stats());
  }
  result.outputs.reserve(static_cast<std::size_t>(outputCount));
  for (zqArray_tag* slot : outputSlots.all()) {
    if (slot == nullptr) {
      result.outputs.push_back(nullptr);
      continue;
    }
    ArrayPtr output = scope.adopt(slot);
    // A slot holding an array the call did not make (an input, say) is
    // handed back as a copy, so the caller owns every output it receives.
    result.outputs.push_back(output ? std::move(output) : Array::of(slot).clone());
  }
  scope.reclaim();
  result.stats = scope.stats();
  return result;
}

}  // namespace zq
