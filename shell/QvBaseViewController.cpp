/*
 * Builds the controller with new, since make_shared cannot reach its private constructor.
 */
#include "shell/QvBaseViewController.h"

std::shared_ptr<QvBaseViewController> QvBaseViewController::create() {
    return std::shared_ptr<QvBaseViewController>(new QvBaseViewController());
}
