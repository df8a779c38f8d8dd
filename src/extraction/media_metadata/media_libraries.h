// libheif and libavformat, opened when the first HEIF photo or video is
// read.
//
// Both bring a long tail of codec libraries (libavformat about 130 of them)
// that the robot and the extraction helper would otherwise link at every
// start, though most runs read no such file. Only the few functions the
// readers call go through these tables; types and constants still come
// from the libraries' headers, of the versions Debian 12 ships
// (libheif 1.15, libavformat 59).
//
// Thread-safety: the accessors may be called from any thread; a table they
// give is immutable and lives until the process ends.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libheif/heif.h>
}

namespace orvix::extraction {

struct HeifLibrary {
  decltype(&::heif_context_alloc) context_alloc;
  decltype(&::heif_context_free) context_free;
  decltype(&::heif_context_read_from_file) context_read_from_file;
  decltype(&::heif_context_get_primary_image_handle) context_get_primary_image_handle;
  decltype(&::heif_image_handle_release) image_handle_release;
  decltype(&::heif_image_handle_get_number_of_metadata_blocks) image_handle_get_number_of_metadata_blocks;
  decltype(&::heif_image_handle_get_list_of_metadata_block_IDs) image_handle_get_list_of_metadata_block_IDs;
  decltype(&::heif_image_handle_get_metadata_type) image_handle_get_metadata_type;
  decltype(&::heif_image_handle_get_metadata_content_type) image_handle_get_metadata_content_type;
  decltype(&::heif_image_handle_get_metadata_size) image_handle_get_metadata_size;
  decltype(&::heif_image_handle_get_metadata) image_handle_get_metadata;
};

struct AVFormatLibrary {
  decltype(&::avformat_alloc_context) alloc_context;
  decltype(&::avformat_open_input) open_input;
  decltype(&::avformat_close_input) close_input;
  decltype(&::avformat_free_context) free_context;
  decltype(&::av_dict_get) dict_get;
  decltype(&::av_dict_set) dict_set;
  decltype(&::av_dict_free) dict_free;
  decltype(&::av_log_set_level) log_set_level;
};

// The library, opened on the first call; nullptr when it or one of its
// functions is missing (a warning is logged once: such files then give no
// metadata).
const HeifLibrary* heifLibrary();
const AVFormatLibrary* avformatLibrary();

}  // namespace orvix::extraction
