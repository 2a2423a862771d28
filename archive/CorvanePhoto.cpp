/*
 * Builds an empty photo and hands its description to smartDescription.
 */
#include "CorvanePhoto.h"

#include "Description.h"

CorvanePhoto::CorvanePhoto() = default;

QString CorvanePhoto::description() const
{
    return smartDescription(this);
}
