// The drawn track: the projection keeps ground distances in proportion, the
// scale bar takes round lengths, and a rendered bitmap shows the markers
// where the fixes are.
#include "views/TrackView.h"
#include "views/TrackProjection.h"

#include <wx/frame.h>
#include <wx/image.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
wxColour PixelAt(const wxImage& image, const wxPoint& point) {
    return wxColour(image.GetRed(point.x, point.y), image.GetGreen(point.x, point.y),
                    image.GetBlue(point.x, point.y));
}
// Lines are drawn smoothed, so a pixel on a slanted line may be a shade off.
bool Near(const wxColour& actual, const wxColour& expected) {
    return std::abs(actual.Red() - expected.Red()) <= 16 &&
           std::abs(actual.Green() - expected.Green()) <= 16 &&
           std::abs(actual.Blue() - expected.Blue()) <= 16;
}
} // namespace

TEST(TrackProjectionTest, EastDistancesShrinkWithTheCosineOfTheLatitude) {
    // At 60 degrees a degree of longitude is half a degree of latitude on the
    // ground: two degrees east and one degree north draw the same length.
    const std::vector<CGeoPoint> points = {{59.5, 10.0}, {60.5, 10.0}, {60.0, 12.0}};
    const CTrackProjection projection(points, wxRect(0, 0, 400, 400));
    ASSERT_TRUE(projection.IsValid());
    const wxPoint south = projection.ToPixel(points[0]);
    const wxPoint north = projection.ToPixel(points[1]);
    const wxPoint west = projection.ToPixel({60.0, 10.0});
    const wxPoint east = projection.ToPixel(points[2]);
    EXPECT_EQ(south.x, north.x);
    EXPECT_LT(north.y, south.y);
    EXPECT_NEAR(east.x - west.x, south.y - north.y, 2);
    EXPECT_NEAR(projection.PixelsPerKm() * 111.2, south.y - north.y, 1.0);
}

TEST(TrackProjectionTest, OnePointSitsInTheMiddle) {
    const CTrackProjection projection({{52.0, 21.0}}, wxRect(10, 20, 100, 50));
    ASSERT_TRUE(projection.IsValid());
    EXPECT_EQ(projection.ToPixel({52.0, 21.0}), wxPoint(60, 45));
    EXPECT_FALSE(CTrackProjection({}, wxRect(0, 0, 100, 100)).IsValid());
}

TEST(TrackProjectionTest, DrawablePositions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double latitude, longitude;
        bool drawable;
    };
    for (const Case& c :
         {Case{52.2, 21.0, true}, Case{-90, 180, true}, Case{0, 0, false}, Case{90.5, 0, false},
          Case{10, -180.5, false}, Case{nan, 1, false}, Case{1, INFINITY, false}}) {
        EXPECT_EQ(IsDrawablePosition(c.latitude, c.longitude), c.drawable)
            << c.latitude << "," << c.longitude;
    }
}

TEST(TrackProjectionTest, ScaleBarTakesRoundLengths) {
    struct Case {
        double maxKm, km;
    };
    for (const Case& c : {Case{0.7, 0.5}, Case{1.0, 1.0}, Case{3.0, 2.0}, Case{12.0, 10.0},
                          Case{99.0, 50.0}, Case{0.0, 0.0}}) {
        EXPECT_DOUBLE_EQ(ScaleBarKm(c.maxKm), c.km) << c.maxKm;
    }
}

TEST(TrackViewTest, RenderedTrackMarksItsEnds) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "track");
    auto* view = new CTrackView(frame, wxID_ANY, wxSize(300, 300));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    view->SetTrack({{52.20, 21.00}, {nan, nan}, {52.21, 21.01}, {52.22, 21.03}});
    const wxSize size(300, 300);
    const wxImage image = view->RenderBitmap(size).ConvertToImage();

    wxPoint first, newest, middle;
    ASSERT_TRUE(view->RowPixel(0, size, &first));
    ASSERT_TRUE(view->RowPixel(3, size, &newest));
    ASSERT_TRUE(view->RowPixel(2, size, &middle));
    EXPECT_FALSE(view->RowPixel(1, size, &middle));
    // The track runs north-east: the newest fix is up and to the right.
    EXPECT_GT(newest.x, first.x);
    EXPECT_LT(newest.y, first.y);
    EXPECT_EQ(PixelAt(image, first), CTrackView::kFirstFix);
    EXPECT_EQ(PixelAt(image, newest), CTrackView::kNewestFix);
    EXPECT_EQ(PixelAt(image, wxPoint(size.x - 2, 2)), CTrackView::kBackground);
    // Halfway between two fixes lies the line that joins them.
    ASSERT_TRUE(view->RowPixel(2, size, &middle));
    const wxPoint onLine((middle.x + newest.x) / 2, (middle.y + newest.y) / 2);
    EXPECT_TRUE(Near(PixelAt(image, onLine), CTrackView::kLine));
    // The scale bar starts at the lower left.
    const wxImage bar = image.GetSubImage(wxRect(10, size.y - 30, 60, 30));
    bool black = false;
    for (int x = 0; x < bar.GetWidth() && !black; ++x) {
        for (int y = 0; y < bar.GetHeight() && !black; ++y) {
            black = bar.GetRed(x, y) == 0 && bar.GetGreen(x, y) == 0 && bar.GetBlue(x, y) == 0;
        }
    }
    EXPECT_TRUE(black);

    // With nothing drawable the page stays plain.
    view->SetTrack({{nan, 1.0}, {0.0, 0.0}});
    const wxImage empty = view->RenderBitmap(size).ConvertToImage();
    EXPECT_EQ(PixelAt(empty, wxPoint(150, 150)), CTrackView::kBackground);
    delete frame;
}
