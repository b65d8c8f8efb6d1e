#pragma once
// The safetensors format: an 8-byte little-endian header length, a JSON header naming every tensor with its
// dtype, shape and byte range, then the raw data. The file is memory-mapped and untrusted: the header's size,
// every range and every shape are checked against the file before any tensor is handed out.

#include <QFile>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nlp::bert {

enum class DType { F32, F16, BF16, F64, I64, I32, I16, I8, U8, BOOL, Other };

struct TensorInfo {
    DType dtype = DType::Other;
    std::string dtype_name;
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0; // byte offsets into the data section
    std::uint64_t end = 0;
};

class SafeTensors {
public:
    // Maps `path` and checks its header. Throws LoadError naming the file (and tensor) at fault.
    static std::unique_ptr<SafeTensors> open(const QString& path);

    const std::map<std::string, TensorInfo>& tensors() const { return tensors_; }
    const TensorInfo* find(const std::string& name) const;
    // Start of a tensor's bytes in the mapping.
    const unsigned char* data(const TensorInfo& t) const { return data_ + t.begin; }
    const QString& path() const { return path_; }

    // The tensor as float32: the mapped bytes themselves when they are F32 and aligned, otherwise converted
    // into `storage`. The tensor must be F32, F16 or BF16 (checked by the caller).
    const float* as_f32(const TensorInfo& t, std::vector<float>& storage) const;

private:
    QString path_;
    std::unique_ptr<QFile> file_;
    const unsigned char* data_ = nullptr;
    std::uint64_t data_size_ = 0;
    std::map<std::string, TensorInfo> tensors_;
};

} // namespace nlp::bert
