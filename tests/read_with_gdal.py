"""Reads a GeoTIFF with GDAL and writes what it found, for the tests of the
GeoTIFF writer to compare with meshjoin's own outputs.

    read_with_gdal.py TIFF VALUESFILE

Standard output gets one line of fields: width, height, the EPSG code of the
CRS, the no-data value, the six numbers of the geotransform (in Python's
repr, which reads back as the same double), the number of overviews, the
block width and height, the compression and the predictor. VALUESFILE gets
the band's values as little-endian Float32, rows from the north.
"""

import sys

from osgeo import gdal, osr

gdal.UseExceptions()
dataset = gdal.Open(sys.argv[1])
band = dataset.GetRasterBand(1)
crs = osr.SpatialReference(wkt=dataset.GetProjection())
crs.AutoIdentifyEPSG()
structure = dataset.GetMetadata("IMAGE_STRUCTURE")
values = band.ReadRaster(0, 0, dataset.RasterXSize, dataset.RasterYSize, buf_type=gdal.GDT_Float32)
with open(sys.argv[2], "wb") as out:
    out.write(values)
fields = [dataset.RasterXSize, dataset.RasterYSize, crs.GetAuthorityCode(None), repr(band.GetNoDataValue())]
fields += [repr(v) for v in dataset.GetGeoTransform()]
fields += [band.GetOverviewCount()] + band.GetBlockSize()
fields += [structure.get("COMPRESSION", "NONE"), structure.get("PREDICTOR", "1")]
print(" ".join(str(f) for f in fields))
