// How many threads work may usefully run on: the processors this process is allowed to run on.
#pragma once

namespace quillmarsh::tools {

// The processors in this process's affinity mask (which a container or `taskset` may narrow), else
// what the system reports; at least 1.
unsigned available_cores();

}  // namespace quillmarsh::tools
