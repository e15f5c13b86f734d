#include "jobs/JobRequest.h"

#include <utility>

const UpdatePolicy& JobRequest::Policy() const {
  static const UpdatePolicy kDefault;
  return policy ? *policy : kDefault;
}

JobRequest WithImageLoaded(JobRequest request, Processor processor) {
  if (request.fileName.empty() ||
      (request.chosen && request.chosen->fileName == request.fileName)) {
    return request;
  }
  request.chosen = std::make_shared<const ImageChoice>(
      ChooseUpdateImage(request.fileName, processor, ImageRoom(processor), request.Policy()));
  return request;
}
