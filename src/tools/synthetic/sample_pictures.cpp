// The demo's pictures: a few sample textures decoded and written as PNG files.
#include <fmt/format.h>

#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/synthetic_content.hpp"
#include "quillmarsh/tools/texture_file.hpp"
#include "quillmarsh/tools/texture_samples.hpp"

namespace quillmarsh::tools {

// Decodes the sample textures from source and writes each as a PNG file in dir, returning the file
// names in sample order. The first failure returns its error, leaving files already written in
// place.
ToolResult<std::vector<std::string>> write_sample_texture_pictures(const dat::ResourceSource& source,
                                                                   const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& sample : make_sample_textures(SYNTHETIC_SAMPLE_TEXTURE_FIRST_ID, SYNTHETIC_SAMPLE_PALETTE_ID)) {
    namespace f = texture_format;
    // Only these four formats are turned into pictures; other samples are skipped without a name.
    if (sample.format != f::A8R8G8B8 && sample.format != f::P8 && sample.format != f::DXT5 && sample.format != f::JPEG)
      continue;
    auto picture = texture_picture(source, dat::EOR_PORTAL_NAMESPACE, sample.id, PictureFormat::Png);
    if (!picture) return tl::unexpected(std::move(picture.error()));
    std::error_code ec;
    // Creation runs after a picture is decoded, so dir is not created when no sample qualifies or
    // the first decode fails.
    std::filesystem::create_directories(dir, ec);
    if (ec) return tool_fail(ToolError::Operation{fmt::format("cannot create {}: {}", dir.string(), ec.message())});
    // The name is the id as eight uppercase hex digits, a dash and the sample's name.
    const std::string name = fmt::format("{:08X}-{}.png", sample.id, sample.name);
    auto written = write_file_atomically(
        dir / name, std::string_view(reinterpret_cast<const char*>(picture->bytes.data()), picture->bytes.size()));
    if (!written) return tl::unexpected(std::move(written.error()));
    names.push_back(name);
  }
  return names;
}

}  // namespace quillmarsh::tools
