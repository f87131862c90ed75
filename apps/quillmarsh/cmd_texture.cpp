// texture SOURCE... ID -o IMAGE [--palette ID]: one texture as a picture file.
//
// SOURCE is a DAT file, a QMA archive or a directory (the first that holds a file provides it);
// tools::texture_picture decodes the texture and encodes the picture, written atomically to IMAGE:
// JPEG when IMAGE ends in .jpg or .jpeg (a JPEG texture is its stored stream), else PNG. `-o -` writes
// the PNG to standard output, unless that is a terminal.
#include <fmt/format.h>
#include <unistd.h>

#include "commands.hpp"
#include "quillmarsh/tools/atomic_file.hpp"
#include "quillmarsh/tools/content_source.hpp"
#include "quillmarsh/tools/texture_file.hpp"
#include "quillmarsh/tools/texture_image.hpp"

namespace quillmarsh::cli {

namespace {

struct TextureOptions {
  std::vector<std::string> args;  // SOURCE... ID
  std::filesystem::path output;
  std::optional<std::string> palette;
};

int run_texture(const TextureOptions& options, const Globals& globals) {
  if (options.args.size() < 2) {
    print_error("texture takes SOURCE... ID");
    return EXIT_USAGE;
  }
  const auto id = parse_id(options.args.back());
  if (!id) {
    print_error(id.error());
    return EXIT_USAGE;
  }
  if (*id >> 24 != tools::TEXTURE_ID_PREFIX && *id >> 24 != tools::SURFACE_TEXTURE_ID_PREFIX) {
    print_error(fmt::format("{} is neither a texture (0x06xxxxxx) nor a surface texture (0x05xxxxxx)", hex_id(*id)));
    return EXIT_USAGE;
  }
  std::optional<std::uint32_t> palette;
  if (options.palette) {
    auto parsed = parse_id(*options.palette);
    if (!parsed) {
      print_error(fmt::format("--palette: {}", parsed.error()));
      return EXIT_USAGE;
    }
    palette = *parsed;
  }
  const bool to_stdout = options.output == "-";
  if (to_stdout && isatty(STDOUT_FILENO) == 1) {
    print_error("will not write a picture to a terminal: redirect standard output or name a file with -o");
    return EXIT_USAGE;
  }
  if (!to_stdout) {
    if (auto usable = tools::check_output_path(options.output); !usable) return fail(usable.error());
  }
  const std::vector<std::filesystem::path> paths(options.args.begin(), options.args.end() - 1);
  auto source = tools::ContentSource::open(paths);
  if (!source) return fail(source.error());

  auto picture = tools::texture_picture(*source, dat::EOR_PORTAL_NAMESPACE, *id,
                                        tools::picture_format_for(options.output), palette);
  if (!picture) return fail(picture.error());
  const std::string_view bytes(reinterpret_cast<const char*>(picture->bytes.data()), picture->bytes.size());
  if (to_stdout) {
    write_text(stdout, bytes);
  } else if (auto written = tools::write_file_atomically(options.output, bytes); !written) {
    return fail(written.error());
  }
  const auto format = tools::texture_format::name(picture->format);
  print_summary(
      globals,
      fmt::format("texture {}: {} x {} {}, {} {} ({})", hex_id(picture->texture_id), picture->width, picture->height,
                  format ? *format : "?", picture->stored_as_is ? "stored stream written to" : "written to",
                  to_stdout ? "standard output" : options.output.string(), human_bytes(picture->bytes.size())));
  return EXIT_OK;
}

}  // namespace

void add_texture_command(CLI::App& app, const Globals& globals, Runner& runner) {
  auto options = std::make_shared<TextureOptions>();
  CLI::App* cmd = app.add_subcommand("texture", "Write a texture as a PNG (or JPEG) picture");
  cmd->add_option("ARGS", options->args,
                  "SOURCE... ID: DAT files, archives or directories, then a texture (0x06...) or surface "
                  "texture (0x05...) id in hex")
      ->required();
  cmd->add_option("-o,--output", options->output,
                  "The picture to write: .png, or .jpg/.jpeg for JPEG; - writes a PNG to stdout")
      ->required();
  cmd->add_option("--palette", options->palette, "Palette id (0x04...) for a paletted texture, in hex");
  cmd->callback(
      [options, &globals, &runner] { runner = [options, &globals] { return run_texture(*options, globals); }; });
}

}  // namespace quillmarsh::cli
