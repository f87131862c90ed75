// The kinematics side of packing.
#include "tools/pack/kinematics_gatherer.hpp"

#include <algorithm>

namespace quillmarsh::tools::packing {

namespace {

// Any decode error of a portal setup, motion table or animation becomes DatRead naming that file's
// id.
tl::unexpected<ToolError> decode_failure(std::uint32_t id, BinError error) {
  return tool_fail(ToolError::DatRead{id, dat::DatError(std::move(error))});
}

}  // namespace

// An input file is read again from disk; an archive location reads the stored entry again through
// its reader.
ToolResult<Bytes> read_location(const FileLocation& location, std::uint32_t id) {
  if (const auto* file = std::get_if<const InputFile*>(&location)) {
    if ((*file)->id == id) return read_input_file(**file);
    InputFile named = **file;  // the error names the id asked for
    named.id = id;
    return read_input_file(named);
  }
  // Any location that is not an input-file pointer is the archive pair.
  const auto& [reader, entry] = std::get<std::pair<const dat::QmaReader*, dat::QmaEntry>>(location);
  auto data = reader->read_entry_data(entry);
  if (!data) return tool_fail(ToolError::DatRead{id, std::move(data.error())});
  return std::move(*data);
}

bool KinematicsGatherer::parses(std::string_view namespace_, std::uint32_t id) {
  const dat::DatFileType type = dat::file_type_of(id);
  return namespace_ == dat::EOR_PORTAL_NAMESPACE &&
         (type == dat::DatFileType::Setup || type == dat::DatFileType::MotionTable);
}

ToolResult<void> KinematicsGatherer::observe(std::string_view namespace_, std::uint32_t id, ByteView bytes,
                                             const FileLocation& location) {
  // Files of other namespaces are neither parsed nor located.
  if (namespace_ != dat::EOR_PORTAL_NAMESPACE) return {};
  switch (dat::file_type_of(id)) {
    case dat::DatFileType::Setup: {
      ByteReader reader(bytes);
      auto setup = dat::SetupModel::unpack(reader);
      if (!setup) return decode_failure(id, std::move(setup.error()));
      setups_.push_back(std::move(*setup));
      break;
    }
    case dat::DatFileType::MotionTable: {
      auto table = dat::MotionTable::unpack(bytes);
      if (!table) return decode_failure(id, std::move(table.error()));
      motion_tables_.push_back(std::move(*table));
      break;
    }
    // A later file with the same animation id replaces the location stored for the earlier one.
    case dat::DatFileType::Animation:
      animations_.insert_or_assign(id, location);
      break;
    default:
      break;
  }
  return {};
}

ToolResult<KinematicsGatherer::Result> KinematicsGatherer::emit(dat::QmaStreamWriter& writer,
                                                                const std::filesystem::path& archive_path) {
  Result result;
  // The existing asset is carried over only when both vectors are empty; a single setup or table
  // forces a derivation, and the existing asset is then not written.
  if (setups_.empty() && motion_tables_.empty() && existing_asset_) {
    auto bytes = read_location(*existing_asset_, MOTION_KINEMATICS_FILE_ID);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    auto added =
        writer.add(dat::CORE_NAMESPACE, MOTION_KINEMATICS_FILE_ID, MOTION_KINEMATICS_TYPE_ID, std::move(*bytes));
    if (!added) return tool_fail(ToolError::QmaWrite{archive_path, added.error().to_string()});
    return result;
  }

  // Only the animations that forward cycles without an explicit velocity use, in ascending id order.
  std::unordered_set<std::uint32_t> wanted;
  for (const auto& table : motion_tables_) collect_referenced_animation_ids(table, wanted);
  std::vector<std::uint32_t> ids(wanted.begin(), wanted.end());
  // Sorting makes the read order, and so the first failure reported, the same whatever the hash
  // set's order.
  std::sort(ids.begin(), ids.end());
  dat::AnimationMap animations;
  for (const std::uint32_t id : ids) {
    const auto found = animations_.find(id);
    // A referenced animation that no input holds is left out of the map here, so that the
    // derivation can name it.
    if (found == animations_.end()) continue;  // the derivation reports the missing animation
    auto bytes = read_location(found->second, id);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    auto animation = dat::Animation::unpack(*bytes);
    if (!animation) return decode_failure(id, std::move(animation.error()));
    animations.emplace(id, std::move(*animation));
  }

  // The counts are taken before the vectors are moved into the derivation.
  result.derived = true;
  result.motion_tables = motion_tables_.size();
  result.setups = setups_.size();
  result.animations = animations.size();
  auto kinematics =
      derive_motion_kinematics_from_parsed_portal_assets(std::move(motion_tables_), std::move(setups_), animations);
  // Clearing after the move leaves both vectors empty, whatever state the move left them in.
  motion_tables_.clear();
  setups_.clear();
  if (!kinematics) return tl::unexpected(std::move(kinematics.error()));
  if (auto written = write_motion_kinematics_asset(*kinematics, writer, archive_path); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  return result;
}

}  // namespace quillmarsh::tools::packing
