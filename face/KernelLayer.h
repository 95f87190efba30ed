#pragma once
// The common part of our custom layers: the runtime's arrays as matrices, handed to the layer's
// own work.

#include <opencv2/dnn.hpp>
#include <vector>

namespace face {

class KernelLayer : public cv::dnn::Layer {
 public:
  using cv::dnn::Layer::Layer;

  void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputsArray.getMatVector(inputs);
    outputsArray.getMatVector(outputs);
    run(inputs, outputs);
  }

 protected:
  // Checks what it is given (a cv::Exception for what does not fit) and runs the kernel.
  virtual void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) = 0;
};

}  // namespace face
