#pragma once

#include "capture/StorageResult.h"
#include "video/Bitmap.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Photos: a Bitmap as JPEG through libjpeg-turbo, 4:2:0 chroma.
inline constexpr int kSnapshotQuality = 75;

// The JPEG bytes of bitmap; empty when the bitmap is empty or encoding fails.
std::vector<uint8_t> EncodeSnapshot(const Bitmap& bitmap, int quality = kSnapshotQuality);

// Saves bitmap in mediaPath under the photo name of the current second. A name already taken gets
// "_2", "_3", ... so that a photo never replaces another; a media folder that went missing is created
// again. The result names the file written, or says in plain words why none was (the folder is a file,
// read-only, full...); a file that could not be written completely is removed again.
StorageResult SavePhoto(const Bitmap& bitmap, const std::string& mediaPath);
// The same at the name `wanted` (or a free "_N" variant of it), its folder created when missing.
StorageResult SavePhotoAs(const Bitmap& bitmap, const std::filesystem::path& wanted);
