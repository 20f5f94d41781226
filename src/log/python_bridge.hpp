#pragma once
namespace tavro::log {
// Imports Python's `logging` and installs the sink that forwards records to it. Throws
// py::Panic when `logging` cannot be imported or a sink is installed already (a second module
// execution in the same process).
void install_python_bridge();
}  // namespace tavro::log
