#pragma once
// Reading and writing image files by path, with the program's file rules: the format follows
// the extension, reading falls back to detection, and writing never damages an existing file.

#include "document/JpegBytes.h"
#include "imaging/KitImage.h"
#include "imaging/KitProgress.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Prefixes of the texts for a file the system refuses to open or create; the system's reason
// follows them ("Can't open file: No such file or directory").
inline constexpr const char TEXT_CANT_OPEN[] = "Can't open file: ";
inline constexpr const char TEXT_CANT_WRITE[] = "Can't write file: ";
// Why a save does not follow a symbolic link that another user made in a shared folder (as
// /tmp): such a link may have been planted to have the save replace some other file.
inline constexpr const char TEXT_FOREIGN_LINK[] =
    "it is a symbolic link that another user made in a shared folder";
// A pipe or device given as input that gives more bytes than are read from one (the cap,
// STREAM_READ_CAP or the memory limit if that is smaller, follows in the text).
inline constexpr const char TEXT_STREAM_TOO_LARGE[] =
    "the pipe or device gives more bytes than are read from one";
// A pipe's or device's bytes are held whole in memory beside the picture they decode to (a
// regular file is read where it lies), so they get a fixed share rather than the picture's
// budget: more than any compressed photo a camera writes, and the smallest default budget.
inline constexpr std::uint64_t STREAM_READ_CAP = std::uint64_t{256} << 20;
// Saving under a name whose extension names no image format (or that has none).
inline constexpr const char TEXT_SAVE_NO_FORMAT[] =
    "Save: the file name's extension names no image format";

// Reads frame nFrame of the file. The format comes from the extension; when that fails or
// names no format, the content decides, and when that fails too the text of the attempt
// with the extension's format is kept. A pipe or device is opened without waiting for a
// writer and read into memory: it is refused as soon as its first DETECT_HEAD_BYTES bytes
// are of no format the kit knows, and when it gives more than the stream cap. False with the reason
// in image.LastErrorText(), the image otherwise unchanged (its frame selection included). With
// pJpegBytes, a file read as a JPEG hands over the very bytes it was decoded from (a later save can
// move their blocks without loss; a large file's are parked, see CJpegBytes); any other file
// leaves it empty.
bool ReadImageFile(const std::string& strPath, int nFrame, CKitImage& image,
                   std::shared_ptr<const CJpegBytes>* pJpegBytes = nullptr);

// Reads the frame the image has selected, trying format nFormat first (a code without a
// decoder goes straight to detection), with the same fall-back and texts as ReadImageFile.
// pProgress, when given, follows the read and can stop it: a cancelled read fails with
// TEXT_READ_CANCELLED. pJpegBytes as for ReadImageFile; where the bytes of a large file are
// parked, the decode reads the file as it goes rather than a copy in memory.
bool ReadImageFileAs(const std::string& strPath, int nFormat, CKitImage& image,
                     KitProgress* pProgress = nullptr,
                     std::shared_ptr<const CJpegBytes>* pJpegBytes = nullptr);

// Sets the most a pipe or device may give (tests make it small); returns the cap it replaces.
std::uint64_t SetStreamReadCap(std::uint64_t nBytes);

// The size from which ReadImageFileAs parks a JPEG's bytes (tests make it small); returns the
// size it replaces.
std::uint64_t SetJpegParkingFloor(std::uint64_t nBytes);

// What ReadImageFile of frame nFrame would report, with the same formats tried in the same
// order, read from headers wherever the codecs can. The image's pixels and frame selection
// stay as they were; a failure puts the reason into its error text.
bool ReadImageInfo(const std::string& strPath, int nFrame, CKitImage& image, KitImageInfo& info);

// The bytes of a regular file that reading would take for a JPEG, without decoding it: its
// content starts as one, and its extension names JPEG, no format, or a format whose signature
// the content lacks. Null for any other file, a pipe or device (left unread), one that cannot be
// read, or one larger than the memory limit.
std::shared_ptr<const CJpegBytes> ReadJpegFileBytes(const std::string& strPath);

// Writes the image in the format its extension names. An extension that names no format
// fails with TEXT_SAVE_NO_FORMAT before anything is created.
bool WriteImageFile(const std::string& strPath, const CKitImage& image);

// Writes the image in format nFormat. It is encoded to a temporary file beside the target,
// which replaces the target only after the encoder and the disk succeeded; an existing
// target keeps its permission bits. False with the reason in image.LastErrorText(); then no
// temporary file is left behind and an existing target keeps its content.
bool WriteImageFile(const std::string& strPath, const CKitImage& image, int nFormat);

// Writes bytes made elsewhere (a JPEG whose blocks were moved) with the same rules and texts as
// WriteImageFile: through a temporary file that replaces the target only when all went well.
bool WriteFileBytes(const std::string& strPath, std::span<const std::uint8_t> bytes,
                    const CKitImage& image);

// Removes the temporary file a write in progress is encoding into, if any. Safe to call from
// a signal handler, so a program ended by a signal leaves no temporary beside its target.
void RemovePendingTempFile();
// Temporaries of an earlier write to the same target, left by a program killed outright, are
// removed by the next write when they are older than this.
inline constexpr int STALE_TEMP_SECONDS = 24 * 60 * 60;
