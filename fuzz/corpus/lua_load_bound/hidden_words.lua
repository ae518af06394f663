s = [==[ goto x ]==] -- goto y
--[[ ::z:: ]] return "::"