# Sourced by the tests that run lqcore invoke with the AI runtime's tiny models.
# tiny_ai_folder DIR RUNTIME MODELS: an AI folder with the runtime and the tiny depth and people
# models under their real names, made the folder the program reads (LQ_AI_DIR).
tiny_ai_folder() {
  mkdir -p "$1"
  ln -s "$2" "$1/libonnxruntime.so.1"
  ln -s "$3/depth_mean3.onnx" "$1/depth_anything_v2_vits.onnx"
  ln -s "$3/people_red.onnx" "$1/selfie_multiclass_256x256.onnx"
  export LQ_AI_DIR=$1
}
