// Makes the four placeholder firmware images (layouts in sim/protocol/ImageFormat.h).
// Same arguments, same bytes: the filler is a fixed pseudo-random sequence.
//
//   auto trx = imagegen::MakeTrxImage("DB17001", "RU17002");   // programmer records
//   auto hex = imagegen::MakeAtmegaHex("9580", "RU17002");     // Intel HEX text
//   auto app = imagegen::MakeDfuFile(imageformat::DfuKind::Application, "9999_3", "RU17002");
//
// Version and release texts longer than their fields are cut (see ImageFormat.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/protocol/ImageFormat.h"

namespace imagegen {

std::vector<std::uint8_t> MakeTrxImage(const std::string& version, const std::string& release);

// The ATmega image as flash bytes from address 0 to 0x4BFF; the gap between the two
// regions is 0xFF.
std::vector<std::uint8_t> MakeAtmegaFlash(const std::string& version, const std::string& release);
// The same image as Intel HEX text (the gap is not in the file).
std::string MakeAtmegaHex(const std::string& version, const std::string& release);

std::vector<std::uint8_t> MakeDfuFile(imageformat::DfuKind kind, const std::string& version, const std::string& release);

// Copies the records of a transceiver image into a flat flash (0xFF where erased) and
// returns it; a convenience for tests and scenarios that start with a programmed handset.
// The info block is not written (the programmer writes it); see WriteTrxInfoBlock.
std::vector<std::uint8_t> TrxImageToFlash(const std::vector<std::uint8_t>& image);

// Writes an info block as the programmer does (time stamp text given, retries 0) at
// `address` of a flat flash, with the three texts that the image's pointers name.
void WriteTrxInfoBlock(std::vector<std::uint8_t>& flash, std::uint32_t address, const std::string& stamp);

} // namespace imagegen
