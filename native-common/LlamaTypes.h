// llama.cpp's own types, checked against the layout of the library the helpers load. The structs
// below cross the library boundary by value, so a header that does not match the library must
// fail the build instead of corrupting a call.
#pragma once

#include <cstddef>

#include "ggml-backend.h"
#include "ggml-cpu.h"
#include "gguf.h"
#include "llama.h"

namespace jorvalen::native {

static_assert(sizeof(llama_model_params) == 80, "llama_model_params does not match the library");
static_assert(offsetof(llama_model_params, n_gpu_layers) == 16);
static_assert(offsetof(llama_model_params, vocab_only) == 72);

static_assert(sizeof(llama_context_params) == 160, "llama_context_params does not match the library");
static_assert(offsetof(llama_context_params, n_ctx) == 0);
static_assert(offsetof(llama_context_params, n_batch) == 4);
static_assert(offsetof(llama_context_params, n_ubatch) == 8);
static_assert(offsetof(llama_context_params, n_seq_max) == 12);
static_assert(offsetof(llama_context_params, n_outputs_max) == 20);
static_assert(offsetof(llama_context_params, n_threads) == 28);
static_assert(offsetof(llama_context_params, n_threads_batch) == 32);
static_assert(offsetof(llama_context_params, swa_full) == 132);

static_assert(sizeof(llama_batch) == 56, "llama_batch does not match the library");

// Read by the CPU back end through a pointer: its fields must sit where the library reads them.
static_assert(sizeof(ggml_threadpool_params) == 528, "ggml_threadpool_params does not match the library");
static_assert(offsetof(ggml_threadpool_params, n_threads) == 512);
static_assert(offsetof(ggml_threadpool_params, poll) == 520);
static_assert(offsetof(ggml_threadpool_params, paused) == 525);

}  // namespace jorvalen::native
