// The interface through which the engine and the document model ask their
// host for everything that depends on the calling application: layer and
// output images, frame and duration, fields, quality, sizes, progress and the
// cell that would hold the document. The DVE implements it over its command
// context; the small plug-ins' framework has its own quiet implementation.
//
// The operations are declared in the order of their slots (0 the
// destructor, 41 the last); the bodies given here are the base's answers.
#pragma once

#include <cstdint>

namespace korvo {

class FaceSource;
class ImageBuffer;
struct MemHandle;

class HostAdapter {
 public:
  // Counts the live adapters of the library.
  HostAdapter() noexcept;
  HostAdapter(const HostAdapter&) = delete;
  HostAdapter& operator=(const HostAdapter&) = delete;

  // 0
  virtual ~HostAdapter();
  // 1: binds layer `layerIndex` (0 the input layer) to `image`.
  virtual void GetLayerImage(int16_t layerIndex, ImageBuffer& image) = 0;
  // 2: binds the output world to `image` and answers it; null when it
  // could not be bound (no memory for the view).
  virtual ImageBuffer* GetOutputImage(ImageBuffer& image) = 0;
  // 3, 4: the cell that would hold the flattened document, and its content.
  virtual MemHandle** DocumentHandleCell() = 0;
  virtual MemHandle* DocumentHandle() = 0;
  // 5, 6
  virtual int32_t CurrentFrame() = 0;
  virtual int32_t DurationFrames() = 0;
  // 7 to 12
  virtual bool RendersFields() = 0;
  virtual bool FieldOrder() = 0;
  virtual bool WantsOwnOutput() = 0;
  virtual bool AdoptsHostOutput() = 0;
  virtual bool Reserved11() = 0;
  virtual bool Reserved12() = 0;
  // 13
  virtual bool CanCheckOutLayers() { return true; }
  // 14 to 22
  virtual bool Reserved14() { return false; }
  virtual bool Reserved15() { return false; }
  virtual bool Reserved16() { return false; }
  virtual bool Reserved17() { return false; }
  virtual bool Reserved18() { return false; }
  virtual bool KnowsCompSize() { return false; }
  virtual bool Reserved20() { return false; }
  virtual bool SuppliesQuality() { return false; }
  virtual bool Reserved22() { return false; }
  // 23: tells the host a new current frame; the answer is not used.
  virtual bool SetHostFrame(int32_t /*frame*/) { return false; }
  // 24 to 27
  virtual bool Reserved24(int32_t /*a*/) { return false; }
  virtual bool Reserved25(int32_t /*a*/, int32_t /*b*/) { return false; }
  virtual int32_t Reserved26() { return 1; }
  virtual int32_t Reserved27() { return 0; }
  // 28: the composition's size and frame rate; false leaves them untouched.
  virtual bool CompSize(int32_t& /*width*/, int32_t& /*height*/, float& /*frameRate*/) {
    return false;
  }
  // 29: writes 640 and 480 into its two outputs.
  virtual void DefaultSize(int16_t size[2]) {
    size[0] = 640;
    size[1] = 480;
  }
  // 30
  virtual bool IsDraftQuality() { return false; }
  // 31: the effect's name into a buffer of 256 bytes.
  virtual void GetEffectName(char* buffer) = 0;
  // 32: the number of host layers a face source may name.
  virtual int16_t InputLayerCount() { return 2; }
  // 33: fetches layer `layerIndex` at `frame` into `image`.
  virtual void CheckOutLayer(int32_t frame, int16_t layerIndex, ImageBuffer& image) = 0;
  // 34: stores 0 into `out` and answers it.
  virtual int32_t* Reserved34(int32_t* out) = 0;
  // 35: writes the current effect context's document (through the flattener
  // the DVE registers) and answers true.
  virtual bool FlattenDocument(void* unused);
  // 36 to 38
  virtual void Reserved36() {}
  virtual void Reserved37() {}
  virtual void Reserved38() {}
  // 39: the host's progress; non-zero means stop.
  virtual int32_t Progress(int32_t /*current*/, int32_t /*total*/) { return 0; }
  // 40: every new face source announces itself.
  virtual void RegisterFaceSource(FaceSource* /*source*/) {}
  // 41
  virtual void Reserved41() {}

  // The number of adapters alive in this library.
  static int32_t LiveCount() noexcept;
  // The module handle is never set: the test answers false and the lookup
  // finds nothing.
  static bool HasModuleHandle() noexcept { return false; }
  static void* LookupProcedure(const char* /*name*/) noexcept { return nullptr; }
  // The host program's file name without folder and extension, as a
  // length-prefixed string of at most 255 characters (256 bytes).
  static void HostProgramName(uint8_t* name) noexcept;
};

// What the base FlattenDocument calls: registered by the deliverable that
// has a document (the DVE's effect context); null flattens nothing.
using DocumentFlattener = void (*)();
void SetDocumentFlattener(DocumentFlattener flattener) noexcept;

}  // namespace korvo
