/*
 * Serves files of one shared container by resource key, answering only keys in its own namespace.
 */
#include "quillmarsh/dat/container.hpp"

namespace quillmarsh::dat {

DatContainerSource::DatContainerSource(std::shared_ptr<const DatContainer> container, std::string namespace_)
    : container_(std::move(container)), namespace_(std::move(namespace_)) {}

DatResult<Bytes> DatContainerSource::get_file_by_key(const ResourceKey& key) const {
  // A key from another namespace gets the same NotFound as a missing id.
  if (key.namespace_ != namespace_) return dat_fail(DatError::NotFound{key.file_id});
  return container_->read_file(key.file_id);
}

}  // namespace quillmarsh::dat
