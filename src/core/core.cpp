// The umbrella library of the core; the subsystems live in the folders beside this file.
namespace novrel {
const char* core_version() { return "V2.0"; }
}  // namespace novrel
