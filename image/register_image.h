// Copies between the register image and byte buffers (two bytes per
// register, low byte first); the piece that issuing writes, the dispatcher and
// register access share.
#ifndef TAVKON_IMAGE_REGISTER_IMAGE_H
#define TAVKON_IMAGE_REGISTER_IMAGE_H

#include "state/driver.h"

namespace tavkon {

// Takes imageLock itself.
void EchoWriteToImage(Tavkon& driver, const PlcVariable& variable);
// Expects imageLock held. Registers outside the image are skipped.
void CopyBytesToRegisters(Tavkon& driver, int32_t registerIndex, const QByteArray& data, int32_t registerCount);
// Takes no lock: the copy is one state of the image, never part of one write
// and part of the next. A run reaching outside the image copies nothing.
void CopyRegistersToBytes(Tavkon& driver, QByteArray& buffer, int32_t registerIndex, int32_t count);

}  // namespace tavkon

#endif
